// The page's one door to the desktop shell. The shell injects `window.__DORV_SHELL__` before any
// page script runs; without it the page is the browser preview and has no back-end at all.

import type { CommandName } from './command-names';

export type CommandArgs = Record<string, unknown> | Uint8Array;

/** What an event callback receives from the shell. */
export interface ShellEvent<Payload = unknown> {
  event: string;
  id: number;
  payload: Payload;
}

export type Unlisten = () => void;

/** The script interface the shell injects. */
export interface ShellInterface {
  /** Resolves with the command's JSON result; rejects with the failure value as the shell gave it. */
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __DORV_SHELL__?: ShellInterface;
  }
}

// Read once: the mode of a page never changes while it lives.
const shell: ShellInterface | undefined =
  typeof window === 'undefined' ? undefined : window.__DORV_SHELL__;

/** True inside the desktop shell, false in the browser preview. */
export const isNative = shell !== undefined;

function missingShell(what: string): Error {
  return new Error(`The desktop shell is not available for "${what}".`);
}

function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  return sent;
}

/**
 * Calls a command. A failure of the back-end arrives as the rejection value exactly as sent (for
 * the program's own commands a sentence meant for the user); failures of this layer are Errors.
 */
/** A command of the back-end, or one of the shell's own (`shell:` followed by its name). */
export type InvokedName = CommandName | `shell:${string}`;

export function invoke<Result = unknown>(cmd: InvokedName, args: CommandArgs = {}): Promise<Result> {
  if (!shell) return Promise.reject(missingShell(cmd));
  const sent = args instanceof Uint8Array ? args : withoutUndefined(args);
  try {
    return shell.invoke(cmd, sent) as Promise<Result>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Subscribes to a shell event. The handler receives the whole event object; the returned function
 * ends the subscription (calling it again does nothing).
 */
export async function listen<Payload = unknown>(
  event: string,
  handler: (event: ShellEvent<Payload>) => void,
): Promise<Unlisten> {
  if (!shell) throw missingShell(`listen ${event}`);
  const activeShell = shell;
  const handlerId = activeShell.transformCallback((message) => handler(message as ShellEvent<Payload>));
  let eventId: number;
  try {
    eventId = await invoke<number>('shell:event.listen', { event, handler: handlerId });
  } catch (error) {
    activeShell.unregisterCallback(handlerId);
    throw error;
  }
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    // Dropping the callback first means nothing reaches the handler once this returns, even while
    // the shell is still processing the unlisten.
    activeShell.unregisterCallback(handlerId);
    invoke('shell:event.unlisten', { event, eventId }).catch(() => {
      // The shell forgets every registration of a page that goes away; nothing is left to undo.
    });
  };
}

/** Starts a native drag of the window under the pointer (call on a primary-button press). */
export function startDragging(): Promise<void> {
  return invoke<void>('shell:window.start_dragging');
}

let readySignal: Promise<void> | undefined;

/** Tells the shell the page is rendered; the shell takes the first signal, later calls reuse it. */
export function signalReady(): Promise<void> {
  readySignal ??= invoke<void>('shell:app.ready');
  return readySignal;
}
