import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeShell } from '../fake-shell';

// Whether the page is seen: the web view's word and the shell's of the window, as the shell tells it.

afterEach(() => {
  vi.resetModules();
  delete window.__DORV_SHELL__;
});

const settled = () => new Promise((done) => setTimeout(done, 0));

describe('the page seen', () => {
  it('takes the window as the shell says it is, then each change it tells', async () => {
    const fake = createFakeShell({ 'shell:window.on_screen': () => false });
    window.__DORV_SHELL__ = fake.shell;
    vi.resetModules();
    const { pageSeen, watchPageSeen } = await import('../../src/pet/window-seen');
    const heard: boolean[] = [];
    watchPageSeen(() => heard.push(pageSeen()));
    await settled();
    expect(pageSeen()).toBe(false);
    // Listening before asking: no change falls between the answer and the first event.
    expect(fake.calls.map((call) => call.cmd)).toEqual(['shell:event.listen', 'shell:window.on_screen']);
    fake.emit('dorv-window-seen', true);
    expect(pageSeen()).toBe(true);
    fake.emit('dorv-window-seen', false);
    fake.emit('dorv-window-seen', false);
    expect(heard).toEqual([false, true, false]);
  });

  it('is not seen while the web view hides the page, whatever the window', async () => {
    const fake = createFakeShell({ 'shell:window.on_screen': () => true });
    window.__DORV_SHELL__ = fake.shell;
    vi.resetModules();
    const { pageSeen } = await import('../../src/pet/window-seen');
    await settled();
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    expect(pageSeen()).toBe(false);
    hidden.mockRestore();
    expect(pageSeen()).toBe(true);
  });
});
