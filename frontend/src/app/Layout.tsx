import type { RefObject } from 'react';
import type { PhaseReport } from '../account/pairing';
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
  onAccountPhase,
}: {
  panelOpen: boolean;
  dockRef: RefObject<HTMLElement | null>;
  dock: DockState;
  keys: KeysScreen;
  preferences: PreferencesView;
  onAccountPhase: PhaseReport;
}) {
  return panelOpen ? (
    <FullPanel keys={keys} preferences={preferences} onAccountPhase={onAccountPhase} />
  ) : <TopDock ref={dockRef} dock={dock} />;
}
