import { test as base, expect, type Page } from '@playwright/test';

export { expect };

/** Where global setup serves the build, and the folder it built into. */
export function served(): { url: string; dist: string } {
  const url = process.env.DORV_E2E_URL;
  const dist = process.env.DORV_E2E_DIST;
  if (!url || !dist) throw new Error('The e2e global setup did not run.');
  return { url, dist };
}

// Every page is watched: a script error, a console error or anything the security policy refuses
// fails the test that caused it.
//
// WebGL is refused unless a test asks for the pet to be drawn (`test.use({ petDrawing: true })`): the
// browser draws it in software, and a moving pet on every page of the suite would cost more CPU than
// the rest of the suite together. Without WebGL the page shows the pet's still placeholder, which the
// pet's own tests check as well.
export const test = base.extend<{ problems: string[]; petDrawing: boolean; noWebGl: void }>({
  petDrawing: [false, { option: true }],
  noWebGl: [
    async ({ page, petDrawing }, use) => {
      if (!petDrawing) {
        await page.addInitScript(() => {
          const original = HTMLCanvasElement.prototype.getContext;
          HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, options?: unknown) {
            if (kind === 'webgl' || kind === 'webgl2' || kind === 'experimental-webgl') return null;
            return original.call(this, kind as '2d', options as CanvasRenderingContext2DSettings);
          } as typeof original;
        });
      }
      await use();
    },
    { auto: true },
  ],
  problems: [
    async ({ page }, use) => {
      const problems: string[] = [];
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
      });
      await page.addInitScript(() => {
        document.addEventListener('securitypolicyviolation', (event) => {
          console.error(`refused by the security policy: ${event.blockedURI} (${event.violatedDirective})`);
        });
      });
      await use(problems);
      expect(problems).toEqual([]);
    },
    { auto: true },
  ],
});

/** An answer, a refusal, a call that is never answered (a request still running), or one that `held`
 * keeps waiting until the test answers it with `answerHeld`. */
export type Reply = { ok: unknown } | { err: unknown } | { pending: true } | { held: true };
export interface RecordedCall {
  cmd: string;
  args: unknown;
}

/**
 * Opens the page as the desktop shell would: a shell interface is in place before any page script
 * runs. Commands answer from `replies`; the shell's own commands succeed (event registrations are
 * kept, so `emitEvent` reaches the page's listeners); anything else fails as the back-end fails an
 * unknown command. `query` (such as `?pet=off`) follows the page's address.
 */
export async function openInShell(page: Page, replies: Record<string, Reply>, query = ''): Promise<void> {
  await page.addInitScript((replies: Record<string, Reply>) => {
    const calls: RecordedCall[] = [];
    const callbacks = new Map<number, (message: unknown) => void>();
    const registrations = new Map<number, { event: string; handler: number }>();
    const held = new Map<string, ((reply: Reply) => void)[]>();
    let nextCallbackId = 1;
    let nextEventId = 1;
    const shell = {
      invoke(cmd: string, args: Record<string, unknown>) {
        calls.push({ cmd, args });
        if (cmd === 'shell:event.listen') {
          const eventId = nextEventId++;
          registrations.set(eventId, { event: String(args.event), handler: Number(args.handler) });
          return Promise.resolve(eventId);
        }
        if (cmd === 'shell:event.unlisten') registrations.delete(Number(args.eventId));
        const reply = replies[cmd] ?? (cmd.startsWith('shell:') ? { ok: null } : { err: `Unknown command ${cmd}.` });
        const settle = (reply: Reply) => ('ok' in reply ? Promise.resolve(reply.ok) : Promise.reject((reply as { err: unknown }).err));
        if ('pending' in reply) return new Promise(() => {});
        if ('held' in reply) return new Promise<Reply>((answer) => held.set(cmd, [...(held.get(cmd) ?? []), answer])).then(settle);
        return settle(reply);
      },
      transformCallback: (callback: (message: unknown) => void) => {
        const id = nextCallbackId++;
        callbacks.set(id, callback);
        return id;
      },
      unregisterCallback: (id: number) => callbacks.delete(id),
    };
    const emit = (event: string, payload: unknown) => {
      for (const [id, registration] of registrations) {
        if (registration.event === event) callbacks.get(registration.handler)?.({ event, id, payload });
      }
    };
    Object.defineProperty(window, '__shellCalls', { value: calls });
    Object.defineProperty(window, '__shellEmit', { value: emit });
    Object.defineProperty(window, '__shellAnswerHeld', {
      value: (cmd: string, reply: Reply) => {
        const answer = held.get(cmd)?.shift();
        answer?.(reply);
        return answer ? 1 : 0;
      },
    });
    Object.defineProperty(window, '__DORV_SHELL__', { value: Object.freeze(shell) });
  }, replies);
  await page.goto(served().url + query);
}

/**
 * Opens the page as the browser preview, once its script has put the preview in place of the first
 * view the entry page carries (drawn for the shell, so the preview renders afresh).
 */
export async function openPreview(page: Page): Promise<void> {
  await page.goto(served().url);
  await page.locator('#root > .app.preview').waitFor({ state: 'attached' });
}

/** Opens the page in the shell and waits until it has told the shell that it is ready. */
export async function openReady(page: Page, replies: Record<string, Reply>, query = ''): Promise<void> {
  await openInShell(page, replies, query);
  // Watched in the page itself, frame by frame: a poll from here would wait out its growing pauses.
  await page.waitForFunction(() =>
    (window as unknown as { __shellCalls: RecordedCall[] }).__shellCalls.some((call) => call.cmd === 'shell:app.ready'),
  );
}

export function shellCalls(page: Page): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as unknown as { __shellCalls: RecordedCall[] }).__shellCalls);
}

/** The calls of one command, in order. */
export async function callsOf(page: Page, cmd: string): Promise<unknown[]> {
  return (await shellCalls(page)).filter((call) => call.cmd === cmd).map((call) => call.args);
}

export function emitEvent(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([event, payload]) => (window as unknown as { __shellEmit: (e: string, p: unknown) => void }).__shellEmit(event as string, payload),
    [event, payload] as const,
  );
}

/** Answers the oldest held call of `cmd` (waiting until there is one). */
export async function answerHeld(page: Page, cmd: string, reply: Reply): Promise<void> {
  await expect
    .poll(() => page.evaluate(([cmd, reply]) => (window as unknown as { __shellAnswerHeld: (c: unknown, r: unknown) => number }).__shellAnswerHeld(cmd, reply), [cmd, reply] as const))
    .toBeGreaterThan(0);
}

/** The answers a working back-end gives at start-up. */
export const STARTUP_REPLIES: Record<string, Reply> = {
  app_release: { err: 'Not available in this build yet.' },
  autostart_get: { ok: false },
  get_routing_policy: { ok: { mode: 'balanced' } },
  stop_shortcut_available: { ok: true },
  list_connections: { ok: [] },
  account_status: { ok: { paired: false } },
  resize_panel: { ok: null },
  stop_all: { ok: null },
  app_open_update: { ok: null },
};

/** A one-pixel picture, for screen previews and generated images. */
export const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

/** The answers that let Desktop control be turned on and a desktop task start on `slot-1`, routed for vision,
 * with no browser engine installed. */
export const DESKTOP_READY: Record<string, Reply> = {
  set_desktop_enabled: { ok: true },
  desktop_preview: { ok: PIXEL },
  routing_preview: { ok: [{ slotId: 'slot-1', provider: 'gemini', ordinal: 1, model: 'gemini-2.5-flash', free: true, reason: 'vision' }] },
  browser_engines: { ok: [] },
};

/** Fills local storage before any page script runs. */
export async function storeBeforeLoad(page: Page, entries: Record<string, string>): Promise<void> {
  await page.addInitScript((entries: Record<string, string>) => {
    if (sessionStorage.getItem('dorv-test-stored')) return; // only before the first load of the test
    sessionStorage.setItem('dorv-test-stored', 'yes');
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, entries);
}

/** A connection as list_connections answers it. */
export function slot(id: string, provider: string, more: Record<string, unknown> = {}) {
  return {
    id,
    provider,
    nickname: '',
    masked: `${provider.slice(0, 3)}_…${id.slice(-4)}`,
    models: ['chat-large', 'chat-small'],
    costMode: 'unknown',
    quotaGroup: '',
    catalogAt: 1,
    creditBalance: null,
    visionModels: [],
    freeModels: [],
    creditLabel: 'Credit unknown',
    creditKnown: false,
    status: 'ready',
    retryAt: null,
    ordinal: 1,
    ...more,
  };
}
