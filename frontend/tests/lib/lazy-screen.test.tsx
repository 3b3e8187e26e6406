import { act, Suspense } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { lazyScreen } from '../../src/lib/lazy-screen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLElement | undefined;

afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  host?.remove();
  vi.useRealTimers();
});

function Screen({ text }: { text: string }) {
  return <p>{text}</p>;
}

// The fallback notes each time it is drawn, so a test sees whether the screen ever waited.
function drawWithin(node: React.ReactNode, fallbacks: string[]) {
  function Waiting() {
    fallbacks.push('waiting');
    return <p>Waiting</p>;
  }
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() =>
    root!.render(
      <Suspense fallback={<Waiting />}>
        {node}
      </Suspense>,
    ),
  );
  return host;
}

describe('a screen of its own chunk', () => {
  it('is drawn in its first render, with no fallback, once its chunk was fetched ahead', async () => {
    const load = vi.fn(() => Promise.resolve(Screen));
    const Lazy = lazyScreen(load);
    Lazy.preload();
    await act(async () => {});
    const fallbacks: string[] = [];
    const shown = drawWithin(<Lazy text="The conversation" />, fallbacks);
    expect(shown.textContent).toBe('The conversation');
    expect(fallbacks).toEqual([]);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('fetches its chunk once, whether asked ahead or by its render', async () => {
    vi.useFakeTimers();
    let arrive: (screen: typeof Screen) => void = () => {};
    const load = vi.fn(() => new Promise<typeof Screen>((resolve) => (arrive = resolve)));
    const Lazy = lazyScreen(load);
    Lazy.preload();
    const fallbacks: string[] = [];
    const shown = drawWithin(<Lazy text="Your day" />, fallbacks);
    expect(shown.textContent).toBe('Waiting');
    await act(async () => {
      arrive(Screen);
      await vi.runAllTimersAsync();
    });
    expect(shown.textContent).toBe('Your day');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('asks for its chunk again when shown after fetching it ahead failed', async () => {
    const load = vi
      .fn<() => Promise<typeof Screen>>()
      .mockRejectedValueOnce(new TypeError('Failed to fetch dynamically imported module'))
      .mockResolvedValue(Screen);
    const Lazy = lazyScreen(load);
    Lazy.preload();
    await act(async () => {});
    const shown = drawWithin(<Lazy text="Preferences" />, []);
    await act(async () => {});
    expect(shown.textContent).toBe('Preferences');
    expect(load).toHaveBeenCalledTimes(2);
  });
});
