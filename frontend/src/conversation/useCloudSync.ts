import { useCallback, useEffect, useMemo, useRef } from 'react';
import { chatSave } from '../shell/commands';
import type { ChatLog } from '../state/chat-log';
import { AUTO_SAVE_MS, cloudPayload } from './cloud-conversations';

interface CloudSyncInput extends ChatLog {
  /** The account tab's last report was "connected". */
  connected: boolean;
}

/**
 * Keeps the current conversation in the Dorv account while the desktop is paired: a moment after
 * every change once the first load has ended, and at once when asked. A conversation taken from the
 * account is not sent back until it changes, since a save carries only its latest messages, cut
 * short. Failures stay silent: the next change saves again.
 */
export function useCloudSync({ thread, messages, connected }: CloudSyncInput) {
  const live = useRef({ thread, messages, connected });
  live.current = { thread, messages, connected };
  // Set once the first load after pairing has ended, for the rest of the page's life, so that a
  // new pairing resumes saving without loading again.
  const ready = useRef(false);
  const timer = useRef<number | undefined>(undefined);
  // The conversation as the account handed it over (at the first load or when opened), if taken from it.
  const held = useRef<ChatLog | undefined>(undefined);

  const worthSaving = useCallback((now: CloudSyncInput) => {
    const taken = held.current;
    const unchanged = taken !== undefined && taken.thread === now.thread && taken.messages === now.messages;
    return now.connected && now.messages.length > 0 && !unchanged;
  }, []);

  const cancelSave = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
  }, []);

  const saveNow = useCallback(() => {
    cancelSave();
    const now = live.current;
    if (!worthSaving(now)) return;
    const payload = cloudPayload(now.messages);
    chatSave(now.thread, payload.title, payload.messages).catch(() => {
      // A lost save is made good by the next one.
    });
  }, [cancelSave, worthSaving]);

  useEffect(() => {
    if (!ready.current || !worthSaving(live.current)) return;
    cancelSave();
    timer.current = window.setTimeout(saveNow, AUTO_SAVE_MS);
  }, [thread, messages, cancelSave, saveNow, worthSaving]);

  // Signing out stops the saves; what was scheduled goes with it.
  useEffect(() => {
    if (!connected) cancelSave();
  }, [connected, cancelSave]);

  useEffect(() => cancelSave, [cancelSave]);

  /** The first load has ended; `taken` is the conversation it took from the account, if any. */
  const markReady = useCallback((taken?: ChatLog) => {
    held.current = taken;
    ready.current = true;
  }, []);

  /** `taken` was opened from the account: it is not sent back until it changes. */
  const adopt = useCallback((taken: ChatLog) => {
    held.current = taken;
  }, []);

  return useMemo(() => ({ saveNow, cancelSave, markReady, adopt }), [saveNow, cancelSave, markReady, adopt]);
}
