import { useCallback, useEffect, useMemo, useRef } from 'react';
import { chatSave } from '../shell/commands';
import type { ChatMessage } from '../state/stored-state';
import { AUTO_SAVE_MS, cloudPayload } from './cloud-conversations';

interface CloudSyncInput {
  thread: string;
  messages: ChatMessage[];
  /** The account tab's last report was "connected". */
  connected: boolean;
}

/**
 * Keeps the current conversation in the Dorv account while the desktop is paired: a moment after
 * every change once the first load has ended, and at once when asked. Failures stay silent: the
 * next change saves again.
 */
export function useCloudSync({ thread, messages, connected }: CloudSyncInput) {
  const live = useRef({ thread, messages, connected });
  live.current = { thread, messages, connected };
  // Set once the first load after pairing has ended, for the rest of the page's life, so that a
  // new pairing resumes saving without loading again.
  const ready = useRef(false);
  const timer = useRef<number | undefined>(undefined);

  const cancelSave = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
  }, []);

  const saveNow = useCallback(() => {
    cancelSave();
    const now = live.current;
    if (!now.connected || now.messages.length === 0) return;
    const payload = cloudPayload(now.messages);
    chatSave(now.thread, payload.title, payload.messages).catch(() => {
      // A lost save is made good by the next one.
    });
  }, [cancelSave]);

  useEffect(() => {
    const now = live.current;
    if (!ready.current || !now.connected || now.messages.length === 0) return;
    cancelSave();
    timer.current = window.setTimeout(saveNow, AUTO_SAVE_MS);
  }, [thread, messages, cancelSave, saveNow]);

  // Signing out stops the saves; what was scheduled goes with it.
  useEffect(() => {
    if (!connected) cancelSave();
  }, [connected, cancelSave]);

  useEffect(() => cancelSave, [cancelSave]);

  const markReady = useCallback(() => {
    ready.current = true;
  }, []);

  return useMemo(() => ({ saveNow, cancelSave, markReady }), [saveNow, cancelSave, markReady]);
}
