import { useEffect, useRef, useState } from 'react';
import type { DockState } from './TopDock';

const DOCK_LEAVE_MS = 420;

/** What the dock's expansion depends on besides its own flags. */
export interface DockInputs {
  pinned: boolean;
  setPinned: (pinned: boolean) => void;
  chatOpen: boolean;
  setChatOpen: (open: boolean | ((open: boolean) => boolean)) => void;
  /** A request runs, a proposal waits or a notice shows: an unpinned dock stays open for it. */
  needsAttention: boolean;
}

/** The collapsed dock's own behaviour: pinning, the pointer's coming and going, holding it open. */
export function useDock({ pinned, setPinned, chatOpen, setChatOpen, needsAttention }: DockInputs): DockState {
  const [pointerOver, setPointerOver] = useState(false);
  const [held, setHeld] = useState(false);
  const leaveTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    if (!pinned && chatOpen) setHeld(true);
  }, [pinned, chatOpen]);
  useEffect(() => () => window.clearTimeout(leaveTimer.current), []);

  return {
    pinned,
    expanded: pinned ? chatOpen : pointerOver || held || needsAttention,
    togglePinned: () => {
      setPinned(!pinned);
      if (!pinned) setChatOpen(true);
    },
    toggleQuickChat: () => {
      if (!pinned) setHeld((now) => !now);
      setChatOpen((open) => !open);
    },
    pointerEnter: () => {
      window.clearTimeout(leaveTimer.current);
      setPointerOver(true);
    },
    pointerLeave: () => {
      window.clearTimeout(leaveTimer.current);
      leaveTimer.current = window.setTimeout(() => {
        setPointerOver(false);
        if (!pinned) {
          setHeld(false);
          setChatOpen(false);
        }
      }, DOCK_LEAVE_MS);
    },
  };
}
