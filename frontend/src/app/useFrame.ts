import { useMemo, useReducer, type SetStateAction } from 'react';
import type { TabId } from '../state/navigation';
import { firstFrame, nextFrame, type Frame } from './frame';

/** The frame's ways in, each the same function for the page's life. */
export interface FrameControl {
  setTab: (tab: TabId) => void;
  setPanelOpen: (open: boolean) => void;
  setDockChatOpen: (open: SetStateAction<boolean>) => void;
  setDockPinned: (pinned: boolean) => void;
  setNotice: (text: string) => void;
  showNotice: (text: string) => void;
  openChat: (dock: 'tab-only' | 'with-dock') => void;
  openConversation: () => void;
  collapse: (proposalWaits: boolean) => void;
  close: () => void;
}

/** The frame's state and its ways in; the pin starts as it was stored. */
export function useFrame(dockPinned: boolean): readonly [Frame, FrameControl] {
  const [frame, dispatch] = useReducer(nextFrame, dockPinned, firstFrame);
  const control = useMemo<FrameControl>(
    () => ({
      setTab: (tab) => dispatch({ type: 'tab', tab }),
      setPanelOpen: (open) => dispatch({ type: 'panel', open }),
      setDockChatOpen: (open) => dispatch({ type: 'dockChat', open }),
      setDockPinned: (pinned) => dispatch({ type: 'pinned', pinned }),
      setNotice: (text) => dispatch({ type: 'notice', text, show: false }),
      showNotice: (text) => dispatch({ type: 'notice', text, show: true }),
      openChat: (dock) => dispatch({ type: 'chat', withDock: dock === 'with-dock' }),
      openConversation: () => dispatch({ type: 'conversation' }),
      collapse: (proposalWaits) => dispatch({ type: 'collapse', proposalWaits }),
      close: () => dispatch({ type: 'close' }),
    }),
    [],
  );
  return [frame, control] as const;
}
