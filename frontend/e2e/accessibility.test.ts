import type { Page } from '@playwright/test';
import { seriousViolations } from './axe';
import { expect, openReady, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';

test.use({ viewport: { width: 920, height: 820 } });

/** Tabs through the page and names each control that takes the focus, in order, once round. */
async function tabOrder(page: Page): Promise<string[]> {
  const reached: string[] = [];
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    const name = await page.evaluate(() => {
      const element = document.activeElement as HTMLElement | null;
      if (!element || element === document.body) return null;
      return (window as unknown as { __labelOf: (e: Element) => string }).__labelOf(element);
    });
    // Past the last control the focus leaves the page for a step, then comes round to the first.
    if (name === null) continue;
    if (reached.includes(name)) break;
    reached.push(name);
  }
  return reached;
}

/** The names of every enabled, visible control, in document order, starting where `first` is. */
async function visibleControls(page: Page, first: string): Promise<string[]> {
  const controls = await page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('button, input, select, textarea, summary, a[href], [tabindex]')]
      .filter((element) => !(element as HTMLButtonElement).disabled && element.getClientRects().length > 0 && element.tabIndex >= 0)
      .map((element) => (window as unknown as { __labelOf: (e: Element) => string }).__labelOf(element)),
  );
  // Tab goes round: after the last control it comes back to the first.
  const start = Math.max(0, controls.indexOf(first));
  return [...controls.slice(start), ...controls.slice(0, start)];
}

async function openWithNoticeAndAttachment(page: Page, theme: string) {
  // A control's label as assistive technology reads it: its aria-label, else its text without hidden parts.
  await page.addInitScript(() => {
    Object.defineProperty(window, '__labelOf', {
      value: (element: Element) => {
        const label = element.getAttribute('aria-label');
        if (label) return label;
        const copy = element.cloneNode(true) as Element;
        copy.querySelectorAll('[aria-hidden="true"]').forEach((hidden) => hidden.remove());
        return (copy.textContent ?? '').trim().replace(/\s+/g, ' ');
      },
    });
  });
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', 'dorv.settings': JSON.stringify({ theme }) });
  await openReady(page, { ...STARTUP_REPLIES, app_release: { ok: { update: true } }, list_connections: { err: 'Vault unavailable' } });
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
