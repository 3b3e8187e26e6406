import { lazy, Suspense } from 'react';
import { useRequests } from '../request/context';
import { useConnectionList, useShell } from '../state/contexts';

// The creation tools are a chunk of their own, fetched the first time the toggle opens them.
const CreationTools = lazy(() => import('../creation/CreationTools').then((module) => ({ default: module.CreationTools })));

/** The creation tools below the Results tab's toggle, filled from the request that brought the user here. */
export function CreationSlot() {
  const view = useShell();
  const requests = useRequests();
  const { connections } = useConnectionList();
  const request = requests.state.creationRequest;
  return (
    <Suspense fallback={null}>
      <CreationTools
        native={view.native}
        connections={connections}
        request={request}
        busy={requests.state.busy}
        setBusy={requests.setBusy}
        onReceipt={(text) => requests.addReceipt(text, request?.title || 'Creation tool receipt')}
      />
    </Suspense>
  );
}
