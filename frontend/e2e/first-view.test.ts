import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page, TestInfo } from '@playwright/test';
import { expect, openInShell, openReady, served, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';

// The page once its fonts are in, without the pet's box: the pet is not part of the hand-over (its
// chunk arrives after the first view and draws into the initial's place, or, without WebGL, leaves
// it empty), so that box is masked in every picture compared.
async function readyPicture(page: Page): Promise<Buffer> {
  await page.evaluate(() => document.fonts.ready);
  return page.screenshot({ mask: [page.locator('.dorv-canvas')] });
}

// Two pictures, compared as bytes: a deep-equality diff of two whole pictures blocks the worker for
// minutes. When they differ, both go to the test's output folder under their names.
function expectSamePicture(testInfo: TestInfo, pictures: Record<string, Buffer>): void {
  const [first, second] = Object.values(pictures);
  const same = first.equals(second);
  if (!same) for (const [name, picture] of Object.entries(pictures)) writeFileSync(testInfo.outputPath(`${name}.png`), picture);
  expect(same, 'the two pictures differ (both are in the output folder of the test)').toBe(true);
}

// The entry page asks for the font files of the first view at once, beside the script, so the
// text is not held back until React's first render has laid it out. The list must follow the
// interface: a face the first view draws in but does not ask for arrives late, and a face it asks
// for but never draws in is loaded for nothing.
test.describe('the first view', () => {
  test.use({ viewport: { width: 920, height: 820 } });

  // The entry page carries the first view; in the shell the script takes that markup over. A person
  // must not see the hand-over: the page drawn from its markup alone and the page once the script
  // is ready are the same picture.
  test('the script takes the first view over without changing what shows', async ({ browser, page }, testInfo) => {
    const { url } = served();
    const markupOnly = await browser.newContext({ javaScriptEnabled: false, viewport: { width: 920, height: 820 } });
    try {
      const before = await markupOnly.newPage();
      await before.goto(url, { waitUntil: 'networkidle' });
      await expect(before.locator('.app.native .brand-mark')).toBeVisible();
      const drawn = await readyPicture(before);

      await openReady(page, STARTUP_REPLIES);
      expectSamePicture(testInfo, { 'markup-only': drawn, 'script-ready': await readyPicture(page) });
    } finally {
      await markupOnly.close();
    }
  });

  // The program serves the markup in the look the page last told it; when that differs from what is
  // stored (here it is served a fresh start's), the entry script brings it to what a returning user
  // has stored (theme, motion, the welcomed mood with its caption), so the interface's chunk takes
  // over a page that already looks as it will: the same picture with that chunk held back as once
  // the page is ready.
  test("a returning user's first view is drawn in their look before the interface takes it over", async ({ browser, page }, testInfo) => {
    const stored = {
      'dorv.settings': JSON.stringify({ theme: 'white', reducedMotion: true }),
      'dorv.welcomed': 'yes',
    };
    const entryOnly = await browser.newContext({ viewport: { width: 920, height: 820 } });
    try {
      const before = await entryOnly.newPage();
      await storeBeforeLoad(before, stored);
      let interfaceAsked = false;
      // The interface's chunk is asked for and never answered: only the entry script runs.
      await before.route(/\/assets\/main-[^/]+\.js$/, () => {
        interfaceAsked = true;
      });
      await openInShell(before, STARTUP_REPLIES);
      await expect.poll(() => interfaceAsked).toBe(true);
      const app = before.locator('#root > .app');
      await expect(app).toHaveAttribute('data-theme', 'white');
      await expect(app).toHaveAttribute('data-mood', 'idle');
      await expect(app).toHaveClass('app native reduced');
      await expect(before.locator('html')).toHaveAttribute('data-theme', 'white');
      await expect(before.locator('.companion-caption h2')).toHaveText('Just here');
      await expect(before.locator('.quick-emotions button.chosen')).toHaveCount(0);
      const drawn = await readyPicture(before);

      await storeBeforeLoad(page, stored);
      await openReady(page, STARTUP_REPLIES);
      await expect(page.locator('#root > .app')).toHaveAttribute('data-theme', 'white');
      expectSamePicture(testInfo, { 'entry-script-only': drawn, 'script-ready': await readyPicture(page) });
    } finally {
      await entryOnly.close();
    }
  });

  test('the entry page asks for exactly the font files the first view draws in', async ({ page }) => {
    const { url, dist } = served();
    const html = readFileSync(path.join(dist, 'index.html'), 'utf8');
    const asked = [...html.matchAll(/<link rel="preload" href="([^"]+)" as="font" type="font\/woff2" crossorigin="">/g)]
      .map((match) => match[1])
      .sort();

    // The same page without those links: what its own rendering fetches.
    const drawn = new Set<string>();
    page.on('request', (request) => {
      if (request.url().endsWith('.woff2')) drawn.add(new URL(request.url()).pathname);
    });
    await page.route(url.replace(/\/?$/, '/'), async (route) => {
      const response = await route.fetch();
      const body = (await response.text()).replace(/<link rel="preload"[^>]*>\s*/g, '');
      await route.fulfill({ response, body });
    });
    await page.goto(url);
    await page.locator('.brand-mark').waitFor();
    await page.evaluate(() => document.fonts.ready);

    expect(asked.length).toBeGreaterThan(0);
    expect([...drawn].sort()).toEqual(asked);
  });
});
