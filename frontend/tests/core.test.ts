import { afterEach, describe, expect, it } from 'vitest';
import { createFakeShell, loadCore } from './fake-shell';

afterEach(() => {
  delete window.__DORV_SHELL__;
});

describe('mode', () => {
  it('is native when the shell is present at load, and stays so when it disappears', async () => {
    const fake = createFakeShell({ stop_shortcut_available: () => true });
    const core = await loadCore(fake.shell);
    delete window.__DORV_SHELL__;

    expect(core.isNative).toBe(true);
    await expect(core.invoke('stop_shortcut_available')).resolves.toBe(true);
  });

  it('is preview when the shell is absent at load, even if one appears later', async () => {
    const core = await loadCore(undefined);
    const late = createFakeShell({ stop_shortcut_available: () => true });
    window.__DORV_SHELL__ = late.shell;

    expect(core.isNative).toBe(false);
    const failure = await core.invoke('stop_shortcut_available').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect(String(failure)).toMatch(/^Error: /);
    await expect(core.listen('dorv-stopped', () => {})).rejects.toThrow(Error);
    expect(late.calls).toEqual([]);
  });
});

describe('invoke', () => {
  it('leaves out undefined arguments and keeps every other value', async () => {
    const fake = createFakeShell({ ask: () => 'done' });
    const core = await loadCore(fake.shell);

    await core.invoke('ask', { text: '', model: undefined, attachment: null, screen: false, step: 0 });

    expect(fake.calls).toEqual([{ cmd: 'ask', args: { text: '', attachment: null, screen: false, step: 0 } }]);
    expect(Object.keys(fake.calls[0].args)).not.toContain('model');
  });

  it('sends an empty object when given no arguments, and bytes as they are', async () => {
    const fake = createFakeShell({ list_connections: () => [], set_bot_photo: () => null });
    const core = await loadCore(fake.shell);
    const bytes = new Uint8Array([137, 80, 78, 71]);

    await core.invoke('list_connections');
    await core.invoke('set_bot_photo', bytes);

    expect(fake.calls[0].args).toEqual({});
    expect(fake.calls[1].args).toBe(bytes);
  });

  it.each([
    ['a sentence from the back-end', 'Another app already uses Ctrl+Alt+Q.'],
    ['a structured failure', { kind: 'missing', command: 'nope' }],
  ])('rejects with %s unchanged', async (_, failure) => {
    const fake = createFakeShell({
      stop_shortcut_available: () => {
        throw failure;
      },
    });
    const core = await loadCore(fake.shell);

    const rejection = await core.invoke('stop_shortcut_available').catch((error: unknown) => error);

    expect(rejection).toBe(failure);
  });
});

describe('listen', () => {
  it('delivers whole events until unlistened, then leaves nothing registered', async () => {
    const fake = createFakeShell();
    const core = await loadCore(fake.shell);
    const received: unknown[] = [];

    const unlisten = await core.listen('dorv-progress', (event) => received.push(event));
    fake.emit('dorv-progress', { taskId: 't1', step: 1 });
    unlisten();
    unlisten();
    fake.emit('dorv-progress', { taskId: 't1', step: 2 });
    await Promise.resolve();

    expect(received).toEqual([{ event: 'dorv-progress', id: expect.any(Number), payload: { taskId: 't1', step: 1 } }]);
    const [listenCall] = fake.callsTo('shell:event.listen');
    expect(listenCall.args).toEqual({ event: 'dorv-progress', handler: expect.any(Number) });
    expect(fake.callsTo('shell:event.unlisten')).toHaveLength(1);
    expect(fake.registrationsOf('dorv-progress')).toEqual([]);
    expect(fake.callbacks.size).toBe(0);
  });

  it('drops its callback when the shell refuses the registration', async () => {
    const fake = createFakeShell({
      'shell:event.listen': () => {
        throw 'The event name is not allowed.';
      },
    });
    const core = await loadCore(fake.shell);

    await expect(core.listen('dorv-route', () => {})).rejects.toBe('The event name is not allowed.');
    expect(fake.callbacks.size).toBe(0);
  });
});

describe('ready signal', () => {
  it('reaches the shell once however often the page sends it', async () => {
    const fake = createFakeShell();
    const core = await loadCore(fake.shell);

    await Promise.all([core.signalReady(), core.signalReady()]);
    await core.signalReady();

    expect(fake.callsTo('shell:app.ready')).toEqual([{ cmd: 'shell:app.ready', args: {} }]);
  });
});
