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
export const test = base.extend<{ problems: string[] }>({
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

export type Reply = { ok: unknown } | { err: unknown };
export interface RecordedCall {
  cmd: string;
  args: unknown;
}

/**
 * Opens the page as the desktop shell would: a shell interface is in place before any page script
 * runs. Commands answer from `replies`; the shell's own commands succeed; anything else fails.
 */
export async function openInShell(page: Page, replies: Record<string, Reply>): Promise<void> {
  await page.addInitScript((replies: Record<string, Reply>) => {
    const calls: RecordedCall[] = [];
    let nextCallbackId = 1;
    const shell = {
      invoke(cmd: string, args: unknown) {
        calls.push({ cmd, args });
        const reply = replies[cmd] ?? (cmd.startsWith('shell:') ? { ok: null } : { err: `Unknown command ${cmd}.` });
        return 'ok' in reply ? Promise.resolve(reply.ok) : Promise.reject(reply.err);
      },
      transformCallback: () => nextCallbackId++,
      unregisterCallback: () => {},
    };
    Object.defineProperty(window, '__shellCalls', { value: calls });
    Object.defineProperty(window, '__DORV_SHELL__', { value: Object.freeze(shell) });
  }, replies);
  await page.goto(served().url);
}

export function shellCalls(page: Page): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as unknown as { __shellCalls: RecordedCall[] }).__shellCalls);
}
