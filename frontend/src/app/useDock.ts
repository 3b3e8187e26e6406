import { useEffect, useRef, useState, type RefObject } from 'react';
import { pointerNow, trackPointer, watchPointer } from '../pet/pointer';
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
  /** The dock's own element, to tell whether the pointer is over it. */
  element: RefObject<HTMLElement | null>;
}

/**
 * Calls `crossed` each time the pointer, as the back-end reports it, goes out of the element or back
 * in. The window does not always hear the pointer leave: right after a click (on the pin, say) the
 * web view can miss a quick move out of the window, and the dock would stay open until the pointer
 * came back and left again. Only crossings seen here count; where the pointer was before is unknown.
 */
function useCrossings(watching: boolean, element: RefObject<HTMLElement | null>, crossed: (inside: boolean) => void) {
  const latest = useRef(crossed);
  latest.current = crossed;
  useEffect(() => {
    if (!watching) return;
    let inside: boolean | undefined;
    const check = () => {
      const at = pointerNow();
      const box = element.current?.getBoundingClientRect();
      if (!at.active || !box) return;
      const now = at.x >= box.left && at.x < box.right && at.y >= box.top && at.y < box.bottom;
      const before = inside;
      inside = now;
      if (before !== undefined && before !== now) latest.current(now);
    };
    const release = trackPointer();
    const unwatch = watchPointer(check);
    check();
    return () => {
      unwatch();
      release();
    };
  }, [watching, element]);
}

/** The collapsed dock's own behaviour: pinning, the pointer's coming and going, holding it open. */
export function useDock({ pinned, setPinned, chatOpen, setChatOpen, needsAttention, element }: DockInputs): DockState {
  const [pointerOver, setPointerOver] = useState(false);
  const [held, setHeld] = useState(false);
  const leaveTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    if (!pinned && chatOpen) setHeld(true);
  }, [pinned, chatOpen]);
  useEffect(() => () => window.clearTimeout(leaveTimer.current), []);

  const expanded = pinned ? chatOpen : pointerOver || held || needsAttention;
  const pointerEnter = () => {
    window.clearTimeout(leaveTimer.current);
    setPointerOver(true);
  };
  const pointerLeave = () => {
    window.clearTimeout(leaveTimer.current);
    leaveTimer.current = window.setTimeout(() => {
      setPointerOver(false);
      if (!pinned) {
        setHeld(false);
        setChatOpen(false);
      }
    }, DOCK_LEAVE_MS);
  };
  // Only an open dock that folds when left needs to know.
  useCrossings(!pinned && expanded, element, (inside) => (inside ? pointerEnter() : pointerLeave()));

  return {
    pinned,
    expanded,
    togglePinned: () => {
      setPinned(!pinned);
      if (!pinned) setChatOpen(true);
    },
    toggleQuickChat: () => {
      if (!pinned) setHeld((now) => !now);
      setChatOpen((open) => !open);
    },
    pointerEnter,
    pointerLeave,
  };
}
