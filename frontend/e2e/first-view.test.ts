import { readFileSync } from 'node:fs';
import path from 'node:path';
import { expect, served, test } from './fixtures';

// The entry page asks for the font files of the first view at once, beside the script, so the
// text is not held back until React's first render has laid it out. The list must follow the
// interface: a face the first view draws in but does not ask for arrives late, and a face it asks
// for but never draws in is loaded for nothing.
test.describe('the first view', () => {
  test.use({ viewport: { width: 920, height: 820 } });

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
