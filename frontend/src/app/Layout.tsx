import type { RefObject } from 'react';
import type { KeysScreen } from '../connections/useConnections';
import type { PreferencesView } from '../preferences/view';
import { FullPanel } from './FullPanel';
import { TopDock, type DockState } from './TopDock';

/** The full panel or the collapsed dock; both read the same state from the shell's contexts. */
export function Layout({
  panelOpen,
  dockRef,
  dock,
  keys,
  preferences,
}: {
  panelOpen: boolean;
  dockRef: RefObject<HTMLElement | null>;
  dock: DockState;
  keys: KeysScreen;
  preferences: PreferencesView;
}) {
  return panelOpen ? <FullPanel keys={keys} preferences={preferences} /> : <TopDock ref={dockRef} dock={dock} />;
}
