import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { expect, served, test } from './fixtures';

// What the shell's asset table will hold: the entry page must work under a policy without
// 'unsafe-inline' for scripts, carries the first view in its markup, and every font is a woff2 file
// of its own (the web view takes woff2, so no older format is packed beside it).
test.describe('the built front-end', () => {
  test('entry page loads only module files from /assets/ and has no inline script or style', async ({ page }) => {
    const { dist } = served();
    const html = readFileSync(path.join(dist, 'index.html'), 'utf8');

    const page_ = await page.evaluate((source) => {
      const doc = new DOMParser().parseFromString(source, 'text/html');
      return {
        doctype: doc.doctype?.name ?? null,
        lang: doc.documentElement.lang,
        title: doc.title,
        themeColor: doc.querySelector('meta[name="theme-color"]')?.getAttribute('content') ?? null,
        scripts: [...doc.scripts].map((script) => ({
          type: script.type,
          src: script.getAttribute('src'),
          inline: script.textContent!.trim() !== '',
        })),
        styleElements: doc.querySelectorAll('style').length,
        styleAttributes: doc.querySelectorAll('[style]').length,
        stylesheets: [...doc.querySelectorAll('link[rel="stylesheet"]')].map((link) => link.getAttribute('href')),
        htmlClass: doc.documentElement.className,
        bodyChildren: [...doc.body.children].map((child) => `${child.tagName.toLowerCase()}#${child.id}.${child.className}`),
        firstView: [...(doc.getElementById('root')?.querySelectorAll('.app > *') ?? [])].map((part) => part.tagName.toLowerCase()),
        firstViewText: doc.getElementById('root')?.textContent ?? '',
      };
    }, html);

    expect(html.startsWith('<!doctype html>')).toBe(true);
    expect(page_).toMatchObject({
      doctype: 'html',
      lang: 'en',
      title: 'Dorv — a little presence, real help',
      themeColor: '#121918',
      styleElements: 0,
      styleAttributes: 0,
      htmlClass: 'native',
      bodyChildren: ['div#root.native'],
      // The full panel: the hidden file chooser, header, work area and footer.
      firstView: ['input', 'header', 'div', 'footer'],
    });
    for (const text of ['On your desktop', 'YOUR LITTLE COMPANION', 'Connect to the website.', 'DESIGNED TO HELP. BUILT TO RESPECT.']) {
      expect(page_.firstViewText).toContain(text);
    }
    expect(page_.scripts.length).toBeGreaterThan(0);
    for (const script of page_.scripts) {
      expect(script).toEqual({ type: 'module', src: expect.stringMatching(/^\/assets\/[\w-]+\.js$/), inline: false });
    }
    expect(page_.stylesheets).toEqual([expect.stringMatching(/^\/assets\/[\w-]+\.css$/)]);
    const assets = new Set(readdirSync(path.join(dist, 'assets')));
    for (const file of [...page_.scripts.map((script) => script.src!), ...page_.stylesheets.map(String)]) {
      expect(assets.has(path.basename(file)), `${file} is in the build`).toBe(true);
    }
  });

  test('fonts are separate woff2 files for exactly the faces the interface uses', () => {
    const { dist } = served();
    const files = readdirSync(path.join(dist, 'assets'));
    const faces = (family: string, weights: number[], subsets: string[]) =>
      weights.flatMap((weight) => subsets.map((subset) => `${family}-${subset}-${weight}-normal.woff2`));
    const expected = [
      ...faces('dm-sans', [400, 500, 600], ['latin', 'latin-ext']),
      ...faces('manrope', [500, 600], ['latin', 'latin-ext', 'cyrillic', 'greek', 'vietnamese']),
    ].sort();

    const fonts = files.filter((file) => /\.woff2?$/.test(file));
    for (const file of fonts) expect(file).toMatch(/-normal-[\w-]{8}\.woff2?$/);
    expect(fonts.map((file) => file.replace(/-[\w-]{8}(\.woff2?)$/, '$1')).sort()).toEqual(expected);

    const css = files.filter((file) => file.endsWith('.css')).map((file) => readFileSync(path.join(dist, 'assets', file), 'utf8'));
    expect(css.join('\n')).not.toContain('data:');
    expect(css.join('\n')).not.toMatch(/\.woff\)/);
  });
});
