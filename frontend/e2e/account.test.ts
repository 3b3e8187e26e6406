import type { Page } from '@playwright/test';
import { answerHeld, callsOf, expect, openInShell, openReady, served, shellCalls, slot, STARTUP_REPLIES, storeBeforeLoad, test, type Reply } from './fixtures';

// The account tab and the shell's answer to its reports, against the fake shell.

test.use({ viewport: { width: 920, height: 820 } });

const DEVICE_CODE = 'cd'.repeat(32);
const account = (page: Page) => page.getByRole('main', { name: 'Dorv account' });
const bubble = (page: Page) => page.locator('.speech-bubble');

const KEY = slot('gemini-0001', 'gemini');

async function openAccount(page: Page, replies: Record<string, Reply>) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, {
    ...STARTUP_REPLIES,
    account_start: { ok: { userCode: 'a1b2c3d4', deviceCode: DEVICE_CODE } },
    ...replies,
  });
}

test.describe('the account tab', () => {
  test('pairs with a press, and without a key sends the user to paste one', async ({ page }) => {
    await openAccount(page, { account_poll: { ok: { user: { name: 'Sam Rivera' } } } });
    await expect(account(page).getByRole('heading', { name: 'Connect to the website.' })).toBeVisible();
    await account(page).getByRole('button', { name: 'Connect to the website' }).click();
    await expect(bubble(page)).toHaveText('Opening the website…');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'thinking');
    await expect(page.getByRole('main', { name: 'Connections' })).toBeVisible();
    await expect(bubble(page)).toHaveText('Paste an AI key.');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'curious');
    expect(await callsOf(page, 'account_poll')).toEqual([{ deviceCode: DEVICE_CODE }]);
    // The first step is done; the second still waits.
    await page.getByRole('button', { name: 'Conversation', exact: true }).click();
    await expect(page.getByRole('region', { name: 'Three steps to your first task' }).getByLabel('Done')).toHaveCount(1);
  });

  test('with a key, pairing opens the conversation with its suggestions', async ({ page }) => {
    await openAccount(page, { account_poll: { ok: {} }, list_connections: { ok: [KEY] } });
    await page.getByRole('button', { name: 'Conversation', exact: true }).click();
    await expect(page.getByRole('region', { name: 'Three steps to your first task' })).toBeVisible();
    await page.getByRole('button', { name: 'Dorv account', exact: true }).click();
    await account(page).getByRole('button', { name: 'Connect to the website' }).click();
    await expect(page.getByRole('main', { name: 'Conversation' })).toBeVisible();
    await expect(bubble(page)).toHaveText('Connected.');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'greeting');
    await expect(page.getByRole('button', { name: /Plan my day in five simple steps/ })).toBeVisible();
    await expect(page.getByRole('region', { name: 'Three steps to your first task' })).toHaveCount(0);
  });

  // An account service that is slow to hand over its conversation, or a connection list read late,
  // does not keep a person on the account tab once the website has confirmed.
  test("with a key, the conversation opens without waiting for the account's conversation", async ({ page }) => {
    await openAccount(page, { account_poll: { ok: {} }, list_connections: { ok: [KEY] }, chat_load: { held: true } });
    await account(page).getByRole('button', { name: 'Connect to the website' }).click();
    await expect(page.getByRole('main', { name: 'Conversation' })).toBeVisible();
    await expect(bubble(page)).toHaveText('Connected.');
    expect(await callsOf(page, 'chat_load')).toHaveLength(1);
    await answerHeld(page, 'chat_load', { ok: { others: [], memory: '' } });
    await expect(page.getByRole('main', { name: 'Conversation' })).toBeVisible();
  });

  test('a failed start is said on the tab and the pet asks', async ({ page }) => {
    await openAccount(page, { account_start: { err: 'Invalid pairing code' } });
    await account(page).getByRole('button', { name: 'Connect to the website' }).click();
    await expect(account(page).getByRole('status')).toHaveText('Invalid pairing code');
    await expect(bubble(page)).toHaveText('Connect the website first.');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'question');
  });

  test('a paired desktop opens connected, without a poll, and signs out', async ({ page }) => {
    await openAccount(page, { account_status: { ok: { paired: true } }, account_disconnect: { ok: null } });
    await page.getByRole('button', { name: 'Dorv account', exact: true }).click();
    await expect(account(page).getByRole('heading', { name: "You're connected." })).toBeVisible();
    await expect(account(page).getByRole('status')).toHaveText('Connected as your account.');
    expect(await callsOf(page, 'account_poll')).toEqual([]);
    await account(page).getByRole('button', { name: 'Sign out on this desktop' }).click();
    await expect(account(page).getByRole('status')).toHaveText(
      'Signed out on this desktop. Connect to the website again whenever you want.',
    );
    expect(await callsOf(page, 'account_disconnect')).toHaveLength(1);
  });

  test('a desktop found paired at a first start: glad while the keys are read, past the welcome, and later only "Connected."', async ({ page }) => {
    const start = new Date('2026-12-16T09:00:00Z').getTime();
    await page.clock.install({ time: start });
    // Paused before the page loads, when no timer of its own is waiting yet.
    await page.clock.pauseAt(start + 60_000);
    // Not welcomed yet: the welcome's end puts a greeting back to idle unless the user was engaged.
    await openInShell(page, { ...STARTUP_REPLIES, account_status: { ok: { paired: true } }, list_connections: { held: true } });
    // The page's start-up waits on timers too: they get a few milliseconds, far from the welcome's end.
    await expect
      .poll(async () => {
        await page.clock.runFor(20);
        return (await shellCalls(page)).some((call) => call.cmd === 'shell:app.ready');
      })
      .toBe(true);
    await answerHeld(page, 'list_connections', { ok: [] });
    await expect(bubble(page)).toHaveText('Connected.');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'success');
    await expect.poll(async () => (await callsOf(page, 'list_connections')).length).toBe(2);
    await answerHeld(page, 'list_connections', { ok: [KEY] });
    await expect(page.getByRole('main', { name: 'Conversation' })).toBeVisible();
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'greeting');
    // Past the welcome and the bubble's time, the pairing's greeting stays.
    await page.clock.runFor(3000);
    await expect(bubble(page)).toHaveCount(0);
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'greeting');

    // A later report, from the tab opened again, neither reads the keys again nor leaves the tab.
    await page.getByRole('button', { name: 'Dorv account', exact: true }).click();
    await expect(account(page).getByRole('heading', { name: "You're connected." })).toBeVisible();
    await expect(bubble(page)).toHaveText('Connected.');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'success');
    await page.clock.runFor(1000);
    await expect(account(page)).toBeVisible();
    expect(await callsOf(page, 'account_status')).toHaveLength(2);
    expect(await callsOf(page, 'list_connections')).toHaveLength(2);
  });

  test('in a browser the button cannot start a pairing', async ({ page }) => {
    await page.goto(served().url);
    await expect(account(page).getByRole('button', { name: 'Connect to the website' })).toBeDisabled();
  });
});
