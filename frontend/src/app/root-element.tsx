import { StrictMode } from 'react';
import { App } from './App';
import type { InitialState } from './first-view';

/** What the page renders into its root, on the client and when the build renders the first view. */
export function rootElement(initial: InitialState) {
  return (
    <StrictMode>
      <App initial={initial} />
    </StrictMode>
  );
}
