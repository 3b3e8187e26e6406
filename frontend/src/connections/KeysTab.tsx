import { ConnectionsPanel } from './ConnectionsPanel';
import { RoutingCard } from './RoutingCard';
import type { KeysScreen } from './useConnections';
import './connections.css';

/** The "AI keys" sub-tab: the spending mode on top, the keys below. */
export function KeysTab({ screen }: { screen: KeysScreen }) {
  return (
    <>
      <RoutingCard screen={screen} />
      <ConnectionsPanel screen={screen} />
    </>
  );
}
