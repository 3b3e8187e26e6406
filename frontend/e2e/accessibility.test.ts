import type { Page } from '@playwright/test';
import { headingFindings, openInTheme, seriousViolations, tabOrder, visibleControls } from './a11y';
import { expect, openReady, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';

test.use({ viewport: { width: 920, height: 820 } });

async function openWithNoticeAndAttachment(page: Page, theme: string) {
  await openInTheme(page, theme, { ...STARTUP_REPLIES, app_release: { ok: { update: true } }, list_connections: { err: 'Vault unavailable' } });
  await expect(page.locator('.notice')).toBeVisible();
  await page.getByRole('button', { name: 'Conversation' }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Choose a file' }).click();
  await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  await expect(page.locator('.attachment-chip')).toBeVisible();
}

for (const theme of ['sage', 'midnight', 'violet', 'rose', 'sand', 'black', 'white']) {
  test(`the full panel and the dock have no serious barrier in the ${theme} theme`, async ({ page }) => {
    test.setTimeout(120_000); // axe reads the whole page twice
    await openWithNoticeAndAttachment(page, theme);
    const panel = await seriousViolations(page);

    await page.getByRole('button', { name: 'Collapse Dorv' }).click();
    // The frame's class says where a collapse that did not take went.
    await expect(page.locator('.app')).toHaveClass(/collapsed/);
    const dock = page.getByRole('region', { name: 'Dorv top dock' });
    await dock.getByRole('button', { name: 'Toggle quick chat panel' }).click();
    await expect(dock).toHaveClass(/chat-expanded/);
    const docked = await seriousViolations(page);

    // The fixed colours and every theme's tokens pass too: nothing is excused.
    expect(panel).toEqual([]);
    expect(docked).toEqual([]);
  });
}

test('every control of the full panel and the dock is reached with Tab, by its label', async ({ page }) => {
  await openWithNoticeAndAttachment(page, 'sage');
  const panelOrder = await tabOrder(page);
  expect(panelOrder).toEqual(await visibleControls(page, panelOrder[0]));
  expect(panelOrder).toEqual(
    expect.arrayContaining(['Dorv v0.10.19', 'Update', 'Collapse Dorv', 'Conversation', 'Your day', 'Connections', 'Dorv account', 'Preferences', 'Dismiss notice', 'Remove attachment', 'Choose a file']),
  );

  await page.getByRole('button', { name: 'Collapse Dorv' }).click();
  const dock = page.getByRole('region', { name: 'Dorv top dock' });
  await dock.getByRole('button', { name: 'Toggle quick chat panel' }).click();
  await expect(dock).toHaveClass(/chat-expanded/);
  // The summary button stays in the header while the quick chat opens below it.
  await expect(dock.getByRole('button', { name: 'Toggle quick chat', exact: true })).toBeVisible();
  const dockOrder = await tabOrder(page);
  expect(dockOrder).toEqual(await visibleControls(page, dockOrder[0]));
  expect(dockOrder).toEqual(
    expect.arrayContaining(['Update', 'Toggle quick chat', 'Toggle quick chat panel', 'Menu stays open', 'Open full menu', 'Dismiss notice', 'Remove attachment', 'Choose a file']),
  );
});

// Each screen has its own h1 and no level skipped below it, as axe reads them: the results with a
// receipt and the creation tools open, and the account tab a new user meets first.
const RECEIPT = { id: 'r-1', title: 'A cozy coffee shop logo', summary: 'Image generated and saved.', createdAt: 1_700_000_000_000 };
const SCREENS: { name: string; open: (page: Page) => Promise<void> }[] = [
  { name: 'Dorv account', open: async () => {} },
  { name: 'Conversation', open: (page) => page.getByRole('button', { name: 'Conversation', exact: true }).click() },
  { name: 'Your day · Schedule', open: (page) => page.getByRole('button', { name: 'Your day', exact: true }).click() },
  {
    name: 'Your day · Results',
    open: async (page) => {
      await page.getByRole('button', { name: 'Your day', exact: true }).click();
      await page.getByRole('tab', { name: 'Results' }).click();
      await page.getByRole('button', { name: 'Advanced creation tools' }).click();
      await expect(page.getByRole('heading', { name: 'Advanced creation tools.' })).toBeVisible();
    },
  },
  { name: 'Connections · AI keys', open: (page) => page.getByRole('button', { name: 'Connections', exact: true }).click() },
  { name: 'Preferences', open: (page) => page.getByRole('button', { name: 'Preferences', exact: true }).click() },
];

for (const screen of SCREENS) {
  test(`the ${screen.name} screen has an h1 and skips no heading level`, async ({ page }) => {
    await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', 'dorv.results': JSON.stringify([RECEIPT]) });
    await openReady(page, STARTUP_REPLIES);
    await screen.open(page);
    await expect(page.locator('main.content h1')).toHaveCount(1);
    expect(await headingFindings(page)).toEqual([]);
  });
}
