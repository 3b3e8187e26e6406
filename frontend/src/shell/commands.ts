import { invoke, isNative } from './core';

/** Whether the stop shortcut Ctrl+Alt+Q is ours; the preview has no desktop to hold it. */
export function stopShortcutAvailable(): Promise<boolean> {
  if (!isNative) return Promise.resolve(true);
  return invoke<boolean>('stop_shortcut_available');
}
