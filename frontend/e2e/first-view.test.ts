import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { expect, openReady, served, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';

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
      // The pet is not part of the hand-over: its chunk arrives after the first view and draws into
      // the initial's place (or, without WebGL, leaves it empty), so its box is masked in both.
      const drawn = await before.screenshot({ mask: [before.locator('.dorv-canvas')] });

      await openReady(page, STARTUP_REPLIES);
      await page.evaluate(() => document.fonts.ready);
      const taken = await page.screenshot({ mask: [page.locator('.dorv-canvas')] });
      // Compared as bytes: a deep-equality diff of two whole pictures blocks the worker for minutes.
      if (!taken.equals(drawn)) {
        writeFileSync(testInfo.outputPath('markup-only.png'), drawn);
        writeFileSync(testInfo.outputPath('script-ready.png'), taken);
      }
      expect(taken.equals(drawn), 'the two pictures differ (both are in the output folder of the test)').toBe(true);
    } finally {
      await markupOnly.close();
    }
  });

  // The markup is the first view of a fresh start; what this user has stored shows from the first
  // frame the script draws (hydration keeps the markup's attributes as they are).
  test("the user's theme and motion setting apply to the first view the script takes over", async ({ page }) => {
    await storeBeforeLoad(page, {
      'dorv.settings': JSON.stringify({ theme: 'midnight', reducedMotion: true }),
      'dorv.welcomed': 'yes',
    });
    await openReady(page, STARTUP_REPLIES);
    const root = page.locator('#root > .app');
    await expect(root).toHaveAttribute('data-theme', 'midnight');
    await expect(root).toHaveAttribute('data-mood', 'idle');
    await expect(root).toHaveClass('app native reduced');
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'midnight');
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
