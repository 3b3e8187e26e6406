import { useCallback, useEffect, useRef, type RefObject } from 'react';
import { resizePanel } from '../shell/commands';

export const PANEL_POSITION_FAILED = 'Could not position the desktop panel.';

/** The window follows the layout: after every change of the two flags, and whenever the dock's size changes. */
export function useWindowSize(panelOpen: boolean, dockChatOpen: boolean, dock: RefObject<HTMLElement | null>, setNotice: (text: string) => void) {
  const lastMeasuredHeight = useRef<number | null>(null);
  const sendSize = useCallback(
    (open: boolean, chatOpen: boolean, height: number | null) => {
      lastMeasuredHeight.current = height;
      resizePanel(open, !open && chatOpen, open ? null : height).catch(() => setNotice(PANEL_POSITION_FAILED));
    },
    [setNotice],
  );

  useEffect(() => {
    sendSize(panelOpen, dockChatOpen, dock.current ? dock.current.getBoundingClientRect().height : null);
  }, [panelOpen, dockChatOpen, sendSize, dock]);

  const layout = useRef({ panelOpen, dockChatOpen });
  layout.current = { panelOpen, dockChatOpen };
  useEffect(() => {
    const element = dock.current;
    if (panelOpen || !element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      const height = element.getBoundingClientRect().height;
      if (height === lastMeasuredHeight.current) return;
      sendSize(layout.current.panelOpen, layout.current.dockChatOpen, height);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [panelOpen, sendSize, dock]);
}
