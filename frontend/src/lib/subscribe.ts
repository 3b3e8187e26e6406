import { useEffect, type DependencyList } from 'react';

export type Unsubscribe = () => void;

/**
 * Starts an asynchronous registration and returns the function that ends it, for use as an effect's
 * cleanup. Registrations complete later than mounts: when the cleanup runs first, the unsubscribe
 * function is called the moment the registration completes, so no handler outlives its component.
 */
export function subscribeWhileMounted(
  register: () => Promise<Unsubscribe>,
  onFailure: (reason: unknown) => void = () => {},
): Unsubscribe {
  let unsubscribe: Unsubscribe | undefined;
  let removed = false;
  Promise.resolve()
    .then(register)
    .then(
      (done) => {
        if (removed) done();
        else unsubscribe = done;
      },
      (reason) => {
        if (!removed) onFailure(reason);
      },
    );
  return () => {
    if (removed) return;
    removed = true;
    unsubscribe?.();
    unsubscribe = undefined;
  };
}

/**
 * Keeps a subscription for as long as the calling component is mounted (renewed when deps change).
 * The lint checks each caller's deps against what its `register` reads, as it does for useEffect.
 */
export function useSubscription(
  register: () => Promise<Unsubscribe>,
  deps: DependencyList,
  onFailure?: (reason: unknown) => void,
): void {
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller's deps, checked at the call
  useEffect(() => subscribeWhileMounted(register, onFailure), deps);
}
