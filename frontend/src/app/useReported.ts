import { useState } from 'react';
import type { Policy } from '../shell/types';

/**
 * What the back-end reports and the page only shows: the routing policy, whether the program
 * starts with the desktop session (unknown until asked) and whether an update waits. Each is
 * replaced whole by the answer that brings it, so each is a value of its own. The connection list
 * has an owner of its own, which orders the answers that bring it.
 */
export function useReported() {
  const [policy, setPolicy] = useState<Policy>({ mode: 'free_only' });
  const [autostart, setAutostart] = useState<boolean | undefined>(undefined);
  const [updateAvailable, setUpdateAvailable] = useState(false);
  return { policy, setPolicy, autostart, setAutostart, updateAvailable, setUpdateAvailable };
}
