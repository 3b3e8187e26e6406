import { expect, openInShell, served, shellCalls, test, type Reply } from './fixtures';

const statusLine = 'p.top-status';

test.describe('in a browser (preview)', () => {
  test.use({ viewport: { width: 720, height: 160 } });

  test('shows the product, its version and a ready stop shortcut in its own fonts', async ({ page }, testInfo) => {
    const fontFiles: string[] = [];
    page.on('response', (response) => {
      if (/\.woff2?$/.test(response.url())) fontFiles.push(new URL(response.url()).pathname);
    });
    await page.goto(served().url);

    await expect(page.locator('html')).toHaveClass(/(^|\s)preview(\s|$)/);
    await expect(page.locator('#root')).toHaveClass(/(^|\s)preview(\s|$)/);
    await expect(page.locator('html')).not.toHaveClass(/(^|\s)native(\s|$)/);
    await expect(page.getByRole('heading', { name: 'Dorv' })).toBeVisible();
    await expect(page.getByText('v0.10.19', { exact: true })).toBeVisible();
    await expect(page.locator(statusLine)).toHaveText('Stop shortcut Ctrl+Alt+Q: ready');

    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        loaded: [...document.fonts]
          .filter((face) => face.status === 'loaded')
          .map((face) => `${face.family.replace(/["']/g, '')} ${face.weight}`),
        heading: getComputedStyle(document.querySelector('h1')!).fontFamily,
        text: getComputedStyle(document.querySelector('.status-value')!).fontFamily,
      };
    });
    expect(fonts.loaded).toEqual(expect.arrayContaining(['Manrope 600', 'DM Sans 400', 'DM Sans 500']));
    expect(fonts.heading).toMatch(/^"?Manrope/);
    expect(fonts.text).toMatch(/^"?DM Sans/);
    expect(fontFiles.length).toBeGreaterThan(0);
    for (const file of fontFiles) expect(file).toMatch(/^\/assets\/[\w-]+\.woff2$/);

    await page.screenshot({ path: testInfo.outputPath('preview-panel.png') });
  });
});

test.describe('inside the desktop shell (native)', () => {
  test.use({ viewport: { width: 520, height: 120 } });

  const cases: { name: string; shot: string; reply: Reply; shown: string }[] = [
    { name: 'a free shortcut', shot: 'native-ready.png', reply: { ok: true }, shown: 'ready' },
    { name: 'a shortcut held elsewhere', shot: 'native-held.png', reply: { ok: false }, shown: 'held by another app' },
    {
      name: 'a failed check',
      shot: 'native-failed.png',
      reply: { err: 'The keyboard shortcut service did not answer.' },
      shown: 'The keyboard shortcut service did not answer.',
    },
  ];

  for (const { name, shot, reply, shown } of cases) {
    test(`shows ${name} and then signals ready once`, async ({ page }, testInfo) => {
      await openInShell(page, { stop_shortcut_available: reply });

      await expect(page.locator('html')).toHaveClass(/(^|\s)native(\s|$)/);
      await expect(page.locator('#root')).toHaveClass(/(^|\s)native(\s|$)/);
      await expect(page.locator('.status-value')).toHaveText(shown, { useInnerText: true });
      await expect(page.locator(statusLine)).toHaveText(`Stop shortcut Ctrl+Alt+Q: ${shown}`);
      await expect.poll(async () => (await shellCalls(page)).map((call) => call.cmd)).toContain('shell:app.ready');
      expect(await shellCalls(page)).toEqual([
        { cmd: 'stop_shortcut_available', args: {} },
        { cmd: 'shell:app.ready', args: {} },
      ]);

      const background = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
      expect(background).toBe('rgba(0, 0, 0, 0)');
      await page.screenshot({ path: testInfo.outputPath(shot), omitBackground: true });
    });
  }
});
