import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeShell } from '../fake-shell';

// The page's wait for keys still on their way, against the in-page stand-in for the shell: its
// answer is the number of keys the shell has given the page, and the keys are events on the window.
async function load(given: () => unknown) {
  vi.resetModules();
  const fake = createFakeShell({ 'shell:window.keys_given': given });
  window.__DORV_SHELL__ = fake.shell;
  const keys = await import('../../src/lib/typed-keys');
  return { fake, keys };
}

/** A key pressed and released, as the page gets it. */
function key(times = 1) {
  for (let i = 0; i < times; i += 1) {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    window.dispatchEvent(new KeyboardEvent('keyup', { key: 'a' }));
  }
}

/** Whether `promise` has settled once everything already queued has run. */
async function settled(promise: Promise<void>) {
  let done = false;
  void promise.then(() => (done = true));
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  return done;
}

afterEach(() => {
  vi.useRealTimers();
  delete window.__DORV_SHELL__;
});

describe('the wait for typed keys', () => {
  it('holds the click until the page has every key the shell had given it', async () => {
    let given = 0;
    const { keys } = await load(() => given);
    key(2);
    given = 4 + 6; // two keys in, three more pressed and released still on their way
    const arrived = keys.typedKeysArrived();
    expect(await settled(arrived)).toBe(false);
    key(2);
    expect(await settled(arrived)).toBe(false);
    key(1);
    expect(await settled(arrived)).toBe(true);
  });

  it('goes ahead at once when the page already has them, or where there is no such count', async () => {
    const cases: { name: string; given: () => unknown }[] = [
      { name: 'all in', given: () => 0 },
      { name: 'a shell without the count', given: () => null },
      {
        name: 'a shell that refuses',
        given: () => {
          throw 'Unknown command';
        },
      },
    ];
    for (const { name, given } of cases) {
      const { keys } = await load(given);
      expect(await settled(keys.typedKeysArrived()), name).toBe(true);
    }
  });

  it('counts keys made inside the engine, which never pass the shell, as extra', async () => {
    let given = 0;
    const { keys } = await load(() => given);
    key(3); // a test's driver typed these: the shell's count stays at 0
    expect(await settled(keys.typedKeysArrived())).toBe(true);
    given = 4; // then two real keys, none of them in yet
    const arrived = keys.typedKeysArrived();
    key(1);
    expect(await settled(arrived)).toBe(false);
    key(1);
    expect(await settled(arrived)).toBe(true);
  });

  it('gives up on keys that stop coming, waits as long as they come, and learns the difference', async () => {
    vi.useFakeTimers();
    let given = 6;
    const { keys } = await load(() => given);
    let done = false;
    void keys.typedKeysArrived().then(() => (done = true));
    // A slow page: each key comes a little within the limit, so the wait goes on.
    for (let i = 0; i < 2; i += 1) {
      await vi.advanceTimersByTimeAsync(keys.NO_KEY_MS - 500);
      key(1);
    }
    await vi.advanceTimersByTimeAsync(keys.NO_KEY_MS - 1);
    expect(done).toBe(false);
    // The last key never comes (the shell counted it while the page was loading).
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
    // From then on the count is read with that key missing: two new keys are waited for, no more.
    given = 10;
    done = false;
    void keys.typedKeysArrived().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    key(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    key(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
  });
});
