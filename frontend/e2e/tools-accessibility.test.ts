import type { Page } from '@playwright/test';
import { openInTheme, seriousViolations, tabTo as tabToIn, withoutFixedStopColour } from './a11y';
import { callsOf, expect, STARTUP_REPLIES, test } from './fixtures';

test.use({ viewport: { width: 920, height: 820 } });
test.describe.configure({ timeout: 90_000 }); // axe reads the whole page

const REPLIES = {
  ...STARTUP_REPLIES,
  tool_availability: {
    ok: [
      { name: 'PowerShell', installed: false, loginNeeded: false },
      { name: 'Cursor', installed: false, loginNeeded: false },
      { name: 'Git', installed: true, loginNeeded: false },
      { name: 'GitHub CLI', installed: false, loginNeeded: true },
    ],
  },
  run_workbench: { ok: { summary: 'Process exited successfully; inspect its output and files.', output: 'On branch main\nnothing to commit', exitCode: 0 } },
  social_accounts: { ok: [{ id: 'acc-1', service: 'telegram', username: 'shop_bot', botId: 42 }] },
  connect_social: { ok: [{ id: 'acc-1', service: 'telegram', username: 'shop_bot', botId: 42 }] },
};

async function open(page: Page, theme: string) {
  await openInTheme(page, theme, REPLIES);
}

async function openTools(page: Page) {
  await page.getByRole('button', { name: 'Connections', exact: true }).click();
  await page.getByRole('tab', { name: 'Tools & accounts' }).click();
}

async function openCreation(page: Page) {
  await page.getByRole('button', { name: 'Your day', exact: true }).click();
  await page.getByRole('tab', { name: 'Results' }).click();
  await page.getByRole('button', { name: 'Advanced creation tools' }).click();
}

// The creation tools hold many controls before the last ones a test reaches.
const tabTo = (page: Page, label: string) => tabToIn(page, label, 80);

for (const theme of ['sage', 'white', 'midnight']) {
  test(`the tools screen, with output shown, has no serious barrier in the ${theme} theme`, async ({ page }) => {
    await open(page, theme);
    await openTools(page);
    await page.getByRole('button', { name: 'GitHub', exact: true }).click();
    await page.getByRole('button', { name: 'Read status' }).click();
    await expect(page.getByRole('region', { name: 'Tool output' })).toBeVisible();
    expect(withoutFixedStopColour(await seriousViolations(page), theme)).toEqual([]);
  });

  test(`every card of the creation tools has no serious barrier in the ${theme} theme`, async ({ page }) => {
    await open(page, theme);
    await openCreation(page);
    for (const card of ['Image', 'Bot setup', 'Publish']) {
      await page.getByRole('button', { name: card, exact: true }).click();
      expect(withoutFixedStopColour(await seriousViolations(page), theme), card).toEqual([]);
    }
  });
}

test('the tools screen works from the keyboard alone', async ({ page }) => {
  await open(page, 'sage');
  await openTools(page);
  await page.getByRole('heading', { name: 'Tools & accounts.' }).click();
  await tabTo(page, 'Project folder');
  await page.keyboard.type('/home/me/site');
  await tabTo(page, 'PowerShell script');
  await page.keyboard.type('Get-ChildItem');
  await tabTo(page, 'Run reviewed script');
  await page.keyboard.press('Enter');
  await expect.poll(() => callsOf(page, 'run_workbench')).toEqual([
    { request: expect.objectContaining({ kind: 'powershell', script: 'Get-ChildItem', cwd: '/home/me/site' }) },
  ]);
  await page.getByRole('heading', { name: 'Tools & accounts.' }).click();
  await tabTo(page, 'GitHub');
  await page.keyboard.press('Space');
  await tabTo(page, 'Read status');
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await callsOf(page, 'run_workbench')).length).toBe(2);
  await tabTo(page, 'Tool output');
});

test('the creation tools work from the keyboard alone', async ({ page }) => {
  await open(page, 'sage');
  await openCreation(page);
  await page.getByRole('heading', { name: 'Advanced creation tools.' }).click();
  await tabTo(page, 'Bot setup');
  await page.keyboard.press('Enter');
  await tabTo(page, 'Bot service');
  await page.keyboard.press('ArrowDown');
  await tabTo(page, 'Bot token');
  await page.keyboard.type('123456:ABCDEFGHIJKLMNOPQRSTUVWXYZ');
  await tabTo(page, 'Connect bot');
  await page.keyboard.press('Enter');
  await expect.poll(() => callsOf(page, 'connect_social')).toEqual([{ service: 'bale', token: '123456:ABCDEFGHIJKLMNOPQRSTUVWXYZ' }]);
  await tabTo(page, 'Bot owner ID');
  await page.keyboard.type('5551234');
  await tabTo(page, 'Build independent bot package');
  await expect(page.getByRole('button', { name: 'Build independent bot package' })).toBeFocused();
});
