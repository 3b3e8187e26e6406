import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeShell } from './fake-shell';

afterEach(() => {
  delete window.__DORV_SHELL__;
});

async function loadCommands(shell: ReturnType<typeof createFakeShell>['shell'] | undefined) {
  vi.resetModules();
  if (shell) window.__DORV_SHELL__ = shell;
  else delete window.__DORV_SHELL__;
  return import('../src/shell/commands');
}

describe('in the preview', () => {
  it('answers the start-up calls without a shell, and refuses with the fixed sentences', async () => {
    const late = createFakeShell({ list_connections: () => [{ id: 'x' }], stop_shortcut_available: () => false });
    const commands = await loadCommands(undefined);
    window.__DORV_SHELL__ = late.shell; // a shell that turns up later is never used

    await expect(commands.listConnections()).resolves.toEqual([]);
    await expect(commands.stopShortcutAvailable()).resolves.toBe(true);
    await expect(commands.stopAll()).resolves.toBeUndefined();
    await expect(commands.exitApp()).resolves.toBeUndefined();
    await expect(commands.resizePanel(true)).resolves.toBeUndefined();
    await expect(commands.connectKey('AIza', '')).rejects.toBe(
      'Real API keys are accepted only in the installed desktop app. This preview never stores keys.',
    );
    await expect(commands.ask({ taskId: 't', text: 'hi', connectionId: '', model: '' })).rejects.toBe(
      'Connect a model in the desktop app to run a real task.',
    );
    await expect(commands.setDesktopEnabled(true)).rejects.toBe('Desktop control requires the installed Windows app.');
    expect(late.calls).toEqual([]);
  });

  it('still attempts the other calls, which fail with the layer’s own error', async () => {
    const commands = await loadCommands(undefined);
    const failure = await commands.getMemory().catch((error: unknown) => error);
    expect(String(failure)).toMatch(/^Error: /);
  });

  it('gives listeners that never fire and an unsubscribe that does nothing', async () => {
    const commands = await loadCommands(undefined);
    const heard = vi.fn();
    const unlisten = await Promise.all([commands.onStopped(heard), commands.onProgress(heard), commands.onRoute(heard)]);
    unlisten.forEach((done) => done());
    expect(heard).not.toHaveBeenCalled();
  });
});

describe('inside the shell', () => {
  it.each([
    [107.2, 110],
    [98, 100],
    [0, null],
    [null, null],
    [undefined, null],
    [Number.NaN, null],
  ])('resize_panel with a measured height of %s sends %s', async (measured, sent) => {
    const fake = createFakeShell({ resize_panel: () => null });
    const commands = await loadCommands(fake.shell);
    await commands.resizePanel(false, true, measured);
    expect(fake.calls).toEqual([{ cmd: 'resize_panel', args: { open: false, chat: true, height: sent } }]);
  });

  it('sends start_desktop without browser and profile when none was chosen', async () => {
    const fake = createFakeShell({ start_desktop: () => ({}) });
    const commands = await loadCommands(fake.shell);
    await commands.startDesktop({ taskId: 't', text: 'open notes', connectionId: 'c', model: 'auto' });
    expect(fake.calls[0].args).toEqual({ taskId: 't', text: 'open notes', connectionId: 'c', model: 'auto', approved: true, autoRoute: false });
  });

  it('fills the defaults of ask and sends the proposal’s id for an approval', async () => {
    const fake = createFakeShell({ ask: () => ({}), approve_action: () => 'Done.' });
    const commands = await loadCommands(fake.shell);
    await commands.ask({ taskId: 't', text: 'hi', connectionId: 'c', model: 'm' });
    await expect(
      commands.approveAction({ id: 'p7', taskId: 't', revision: 1, summary: 's', action: { kind: 'wait' } } as never),
    ).resolves.toBe('Done.');
    expect(fake.calls.map((call) => call.args)).toEqual([
      { taskId: 't', text: 'hi', connectionId: 'c', model: 'm', screen: false, attachment: null, history: [], project: false, autoRoute: false, diagnostic: false },
      { id: 'p7' },
    ]);
  });

  it('passes a back-end refusal through unchanged', async () => {
    const fake = createFakeShell({
      image_models: () => {
        throw 'Not available in this build yet.';
      },
    });
    const commands = await loadCommands(fake.shell);
    await expect(commands.imageModels('c')).rejects.toBe('Not available in this build yet.');
  });

  it('hands progress and route listeners the payload, and the stop listener the whole event', async () => {
    const fake = createFakeShell();
    const commands = await loadCommands(fake.shell);
    const progress = vi.fn();
    const route = vi.fn();
    const stopped = vi.fn();
    const unlisten = await Promise.all([commands.onProgress(progress), commands.onRoute(route), commands.onStopped(stopped)]);

    const step = { taskId: 't', step: 2, phase: 'acting', text: 'Clicking Save', model: 'm' };
    const attempt = { taskId: 't', provider: 'gemini', ordinal: 1, model: 'm', attempt: 1, reason: 'free' };
    fake.emit('dorv-progress', step);
    fake.emit('dorv-route', attempt);
    fake.emit('dorv-stopped', null);
    unlisten.forEach((done) => done());
    fake.emit('dorv-stopped', null);

    expect(progress.mock.calls).toEqual([[step]]);
    expect(route.mock.calls).toEqual([[attempt]]);
    expect(stopped.mock.calls).toEqual([[{ event: 'dorv-stopped', payload: null }]]);
    expect(fake.callbacks.size).toBe(0);
  });
});
