import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

/** A screen of its own chunk, rendered like `lazy`'s, whose chunk can be fetched ahead of its first showing. */
export type LazyScreen<P> = LazyExoticComponent<ComponentType<P>> & { preload(): void };

// A thenable that answers at once. React's `lazy` reads a module so handed over in the same render;
// given a promise, even one settled long ago, it suspends until the promise's callback runs, shows the
// fallback and reveals the screen only once React's throttle after a fallback ran out (300 ms).
function settled<T>(value: T): Promise<T> {
  // `lazy` only calls `then`, whose callback runs here and now.
  const answer = { then: (onFulfilled?: (value: T) => unknown) => Promise.resolve(onFulfilled?.(value)) };
  return answer as unknown as Promise<T>;
}

/**
 * A component whose code comes in a chunk of its own, fetched the first time it is rendered or when
 * `preload` is called, whichever comes first. Once fetched ahead, its first showing renders it at
 * once, with no fallback in between.
 */
export function lazyScreen<P>(load: () => Promise<ComponentType<P>>): LazyScreen<P> {
  let component: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const fetched = (): Promise<ComponentType<P>> => {
    loading ??= load().then(
      (loaded) => (component = loaded),
      (reason: unknown) => {
        // A chunk that failed to come is asked for again when the screen is shown.
        loading = undefined;
        throw reason;
      },
    );
    return loading;
  };
  const screen = lazy(() =>
    component ? settled({ default: component }) : fetched().then((loaded) => ({ default: loaded })),
  ) as LazyScreen<P>;
  // A chunk fetched ahead that failed tells nothing: the screen's own fetch reports it when shown.
  screen.preload = () => void fetched().catch(() => {});
  return screen;
}
