import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { subscribeWhileMounted, useSubscription } from '../src/lib/subscribe';
import { createFakeShell, loadCore } from './fake-shell';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  delete window.__DORV_SHELL__;
});

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

describe('a component subscribed on mount', () => {
  it.each([
    { when: 'before its registration completes', unmountFirst: true },
    { when: 'after its registration completed', unmountFirst: false },
  ])('leaves no subscription when removed $when', async ({ unmountFirst }) => {
    const fake = createFakeShell();
    const { listen } = await loadCore(fake.shell);
    const heard = vi.fn();
    function StopListener() {
      useSubscription(() => listen('dorv-stopped', heard), []);
      return null;
    }
    const release = fake.holdListens();
    const root = createRoot(document.createElement('div'));

    await act(async () => root.render(<StopListener />));
    if (unmountFirst) {
      act(() => root.unmount());
      release();
      await settle();
    } else {
      release();
      await settle();
      fake.emit('dorv-stopped', null);
      expect(heard).toHaveBeenCalledTimes(1);
      act(() => root.unmount());
    }
    heard.mockClear();
    fake.emit('dorv-stopped', null);

    expect(fake.callsTo('shell:event.listen')).toHaveLength(1);
    expect(fake.callsTo('shell:event.unlisten')).toHaveLength(1);
    expect(fake.registrationsOf('dorv-stopped')).toEqual([]);
    expect(fake.callbacks.size).toBe(0);
    expect(heard).not.toHaveBeenCalled();
  });
});

describe('subscribeWhileMounted', () => {
  it('reports a failed registration only while still subscribed', async () => {
    const failed = () => Promise.reject('The event name is not allowed.');
    const whileMounted = vi.fn();
    const afterRemoval = vi.fn();

    subscribeWhileMounted(failed, whileMounted);
    subscribeWhileMounted(failed, afterRemoval)();
    await settle();

    expect(whileMounted).toHaveBeenCalledWith('The event name is not allowed.');
    expect(afterRemoval).not.toHaveBeenCalled();
  });
});
