import type { Page } from '@playwright/test';
import { openInTheme, seriousViolations, tabOrder, tabTo as tabToIn, visibleControls } from './a11y';
import { callsOf, expect, STARTUP_REPLIES, test } from './fixtures';

test.use({ viewport: { width: 920, height: 820 } });

async function openPreferences(page: Page, theme: string) {
  await openInTheme(page, theme, {
    ...STARTUP_REPLIES,
    autostart_get: { ok: true },
    autostart_set: { ok: false },
    get_memory: { ok: { notes: 'answer in Persian', enabled: true } },
    save_memory: { ok: { notes: '', enabled: false } },
  });
  await page.getByRole('button', { name: 'Preferences' }).click();
  await expect(page.getByRole('textbox', { name: 'Dorv memory' })).toHaveValue('answer in Persian');
}

for (const theme of ['sage', 'midnight', 'violet', 'rose', 'sand', 'black', 'white']) {
  test(`the Preferences screen has no serious barrier in the ${theme} theme`, async ({ page }) => {
    test.setTimeout(90_000); // axe reads the whole page
    await openPreferences(page, theme);
    expect(await seriousViolations(page)).toEqual([]);
  });
}

test('every control of the Preferences screen is reached with Tab, by its label', async ({ page }) => {
  await openPreferences(page, 'sage');
  // Start from the screen's own top, so the round begins at a control whose name no other shares.
  await page.getByRole('heading', { name: /Your space\./ }).click();
  const order = await tabOrder(page);
  expect(order).toEqual(await visibleControls(page, order[0]));
  expect(order).toEqual(
    expect.arrayContaining([
      'Sound volume',
      'Soft typing sounds',
      'Preview sound',
      'Dorv memory',
      'Use these notes in my requests',
      'Save memory',
      'Forget all notes',
      'Export notes',
      'Quit Dorv',
      'Theme sage',
      'Theme white',
      'Gentle sounds',
      'Reduced motion',
      'Start with Windows',
      'Clear this conversation',
    ]),
  );
});

test('the preferences work from the keyboard alone', async ({ page }) => {
  await openPreferences(page, 'sage');
  const tabTo = (label: string) => tabToIn(page, label, 40);

  await tabTo('Sound volume');
  await page.keyboard.press('ArrowLeft');
  await tabTo('Dorv memory');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('; short answers');
  await tabTo('Use these notes in my requests');
  await page.keyboard.press('Space');
  await tabTo('Save memory');
  await page.keyboard.press('Enter');
  await expect.poll(() => callsOf(page, 'save_memory')).toEqual([{ notes: 'answer in Persian; short answers', enabled: false }]);
  await tabTo('Theme midnight');
  await page.keyboard.press('Space');
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'midnight');
  await tabTo('Reduced motion');
  await page.keyboard.press('Enter');
  await expect(page.locator('.app')).toHaveClass(/(^|\s)reduced(\s|$)/);
  await tabTo('Start with Windows');
  await page.keyboard.press('Space');
  await expect(page.getByRole('switch', { name: 'Start with Windows' })).toHaveAttribute('aria-checked', 'false');

  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('dorv.settings') ?? 'null'));
  expect(stored).toMatchObject({ theme: 'midnight', reducedMotion: true, soundVolume: 0.27 });
});
