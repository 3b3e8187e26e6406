import type { Page } from '@playwright/test';
import { callsOf, emitEvent, expect, openInShell, openPreview, openReady, type Reply, shellCalls, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';

// The window sizes the back-end gives the panel: 920 × 820 open, 520 wide and as high as asked when docked.
const FULL_PANEL = { width: 920, height: 820 };
const DOCK_WIDTH = 520;

const notice = (page: Page) => page.locator('.notice');

test.describe('in a browser (preview)', () => {
  test.use({ viewport: FULL_PANEL });

  test('says it is a preview, makes no desktop query and shows its own fonts', async ({ page }) => {
    const fontFiles: string[] = [];
    page.on('response', (response) => {
      if (/\.woff2?$/.test(response.url())) fontFiles.push(new URL(response.url()).pathname);
    });
    await openPreview(page);

    await expect(page.locator('html')).toHaveClass(/(^|\s)preview(\s|$)/);
    await expect(page.locator('.app')).toHaveClass(/(^|\s)preview(\s|$)/);
    await expect(page.locator('.top-status')).toHaveText('Interactive preview · no desktop access');
    await expect(page.getByRole('button', { name: 'Update' })).toHaveCount(0);
    await expect(notice(page)).toHaveCount(0);
    await expect(page.getByText('v0.10.19', { exact: true })).toBeVisible();

    const fonts = await page.evaluate(async () => {
      await document.fonts.ready;
      return {
        loaded: [...document.fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family.replace(/["']/g, '')} ${face.weight}`),
        brand: getComputedStyle(document.querySelector('.brand')!).fontFamily,
        text: getComputedStyle(document.body).fontFamily,
      };
    });
    expect(fonts.loaded).toEqual(expect.arrayContaining(['Manrope 600', 'DM Sans 400']));
    expect(fonts.brand).toMatch(/^"?Manrope/);
    expect(fonts.text).toMatch(/^"?DM Sans/);
    for (const file of fontFiles) expect(file).toMatch(/^\/assets\/[\w-]+\.woff2$/);

  });
});

test.describe('start-up inside the desktop shell', () => {
  test.use({ viewport: FULL_PANEL });

  test('makes its calls in order, the first resize last, then tells the shell it is ready', async ({ page }) => {
    await openInShell(page, STARTUP_REPLIES);
    await expect.poll(async () => (await shellCalls(page)).map((call) => call.cmd)).toContain('shell:app.ready');
    // The account tab, open at start, asks once whether this desktop is paired; it does so on its
    // own, apart from the start procedure's order. The pets ask how the page's WebGL is drawn, and
    // for the pointer's place over and over, once they are shown; the page tells the program its look
    // for the next start whenever the look is set, the first render included.
    await expect.poll(async () => (await callsOf(page, 'account_status')).length).toBe(1);

    const calls = (await shellCalls(page))
      .map((call) => (call.cmd === 'shell:event.listen' ? `listen ${(call.args as { event: string }).event}` : call.cmd))
      .filter(
        (cmd) =>
          cmd !== 'account_status' && cmd !== 'cursor_position' && cmd !== 'shell:app.renderer' && cmd !== 'remember_look',
      );
    expect(calls).toEqual([
      'app_release',
      'autostart_get',
      'get_routing_policy',
      'listen dorv-route',
      'stop_shortcut_available',
      'list_connections',
      'listen dorv-stopped',
      'listen dorv-progress',
      'resize_panel',
      'shell:app.ready',
    ]);
    expect(await callsOf(page, 'resize_panel')).toEqual([{ open: true, chat: false, height: null }]);
    await expect(page.locator('html')).toHaveClass(/(^|\s)native(\s|$)/);
    await expect(page.locator('.top-status')).toHaveText('On your desktop');
    // A release check the back-end cannot answer yet is no notice.
    await expect(page.getByRole('button', { name: 'Update' })).toHaveCount(0);
    await expect(notice(page)).toHaveCount(0);
  });

  const noticeCases: { name: string; replies: Record<string, Reply>; shown: string }[] = [
    { name: 'a stop shortcut held elsewhere', replies: { stop_shortcut_available: { ok: false } }, shown: 'The global stop shortcut is occupied by another app. Use Dorv’s Stop button.' },
    { name: 'connections that cannot be read', replies: { list_connections: { err: 'Vault unavailable' } }, shown: 'Could not load connections.' },
    { name: 'a panel that cannot be placed', replies: { resize_panel: { err: 'No monitor available' } }, shown: 'Could not position the desktop panel.' },
  ];
  for (const { name, replies, shown } of noticeCases) {
    test(`tells of ${name}`, async ({ page }) => {
      await openInShell(page, { ...STARTUP_REPLIES, ...replies });
      await expect(notice(page)).toHaveText(shown);
      await page.getByRole('button', { name: 'Dismiss notice' }).click();
      await expect(notice(page)).toHaveCount(0);
    });
  }

  test('offers an update when the release check says so', async ({ page }) => {
    await openInShell(page, { ...STARTUP_REPLIES, app_release: { ok: { update: true, version: '0.11.0' } } });
    await page.getByRole('button', { name: 'Update' }).click();
    await expect.poll(() => callsOf(page, 'app_open_update')).toEqual([{}]);
    await page.getByRole('button', { name: 'Collapse Dorv' }).click();
    await expect(page.getByRole('region', { name: 'Dorv top dock' }).getByRole('button', { name: 'Update' })).toBeVisible();
    expect((await shellCalls(page)).filter((call) => call.cmd === 'app_release')).toHaveLength(1);
  });
});

test.describe('what the panel restores', () => {
  test.use({ viewport: FULL_PANEL });

  const stored = (page: Page) =>
    page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)])));

  test('forces the language and holiday, and shows Sage for an unknown theme', async ({ page }) => {
    await storeBeforeLoad(page, { 'dorv.settings': JSON.stringify({ theme: 'neon', language: 'fa', holiday: 'none', sound: false }) });
    await openInShell(page, STARTUP_REPLIES);
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'sage');
    await expect(page.locator('.app')).toHaveAttribute('data-theme', 'sage');
    await expect.poll(async () => JSON.parse((await stored(page))['dorv.settings'] ?? 'null')).toMatchObject({
      theme: 'sage',
      language: 'en',
      holiday: 'auto',
      sound: false,
    });
  });

  test('keeps a known theme', async ({ page }) => {
    await storeBeforeLoad(page, { 'dorv.settings': JSON.stringify({ theme: 'white' }) });
    await openPreview(page);
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'white');
  });

  const threads = [
    { name: 'three letters', value: JSON.stringify('abc'), kept: false },
    { name: 'a number', value: JSON.stringify(12345678), kept: false },
    { name: '64 allowed characters', value: JSON.stringify('A1-'.repeat(21) + 'z'), kept: true },
  ];
  for (const { name, value, kept } of threads) {
    test(`a stored conversation id of ${name} is ${kept ? 'kept' : 'replaced'}`, async ({ page }) => {
      await storeBeforeLoad(page, { 'dorv.thread': value });
      await openPreview(page);
      // The page writes the id it settled on back as soon as it has started.
      const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
      await expect
        .poll(async () => JSON.parse((await stored(page))['dorv.thread'] ?? 'null'))
        .toEqual(kept ? JSON.parse(value) : expect.stringMatching(uuid));
    });
  }

  test('keeps well-formed messages cut on whole characters, and pauses interrupted tasks', async ({ page }) => {
    await storeBeforeLoad(page, {
      'dorv.messages': JSON.stringify([
        { id: 'a', role: 'user', text: 'x'.repeat(3999) + '😀😀' },
        { id: 'b', role: 'robot', text: 'dropped' },
        { id: 'c', role: 'assistant', text: 'kept', image: 'data:image/png;base64,AAAA' },
      ]),
      'dorv.tasks': JSON.stringify([{ id: 't', title: 'Post on X', status: 'running', createdAt: 1, repeat: 'once', steps: 2 }]),
      'dorv.dock.pinned': 'false',
    });
    await openPreview(page);
    await expect.poll(async () => JSON.parse((await stored(page))['dorv.messages'] ?? '[]')).toEqual([
      { id: 'a', role: 'user', text: 'x'.repeat(3999) + '😀' },
      { id: 'c', role: 'assistant', text: 'kept' },
    ]);
    expect(JSON.parse((await stored(page))['dorv.tasks']!)).toEqual([
      { id: 't', title: 'Post on X', status: 'paused', createdAt: 1, repeat: 'once', steps: 2, output: 'Interrupted. Review before continuing.' },
    ]);
    await page.getByRole('button', { name: 'Collapse Dorv' }).click();
    await expect(page.getByRole('region', { name: 'Dorv top dock' })).toHaveClass(/dock-auto/);
  });
});

test.describe('storage that refuses', () => {
  test.use({ viewport: FULL_PANEL });

  const refusals = [
    {
      name: 'every read and write throws',
      install: () => {
        for (const method of ['getItem', 'setItem', 'removeItem'] as const) {
          Storage.prototype[method] = () => {
            throw new DOMException('The operation is insecure.', 'SecurityError');
          };
        }
      },
    },
    {
      name: 'storage itself cannot be reached',
      install: () => {
        Object.defineProperty(window, 'localStorage', {
          get() {
            throw new DOMException('Access is denied for this document.', 'SecurityError');
          },
        });
      },
    },
    {
      name: 'the quota is full',
      install: () => {
        Storage.prototype.setItem = () => {
          throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
        };
      },
    },
  ];

  for (const { name, install } of refusals) {
    test(`leaves a working panel when ${name}, and says so once`, async ({ page }) => {
      await page.addInitScript(install);
      await openReady(page, STARTUP_REPLIES);

      await expect(notice(page)).toHaveText('Your settings could not be saved on this computer. They last until Dorv closes.');
      await page.getByRole('button', { name: 'Dismiss notice' }).click();
      await page.getByRole('button', { name: 'Connections' }).click();
      await page.getByRole('tab', { name: 'Tools & accounts' }).click();
      await page.getByRole('button', { name: 'Collapse Dorv' }).click();
      const dock = page.getByRole('region', { name: 'Dorv top dock' });
      await dock.getByRole('button', { name: 'Menu stays open' }).click();
      await expect(dock.getByRole('button', { name: 'Hide menu until the pointer is here' })).toBeVisible();
      await dock.getByRole('button', { name: 'Open full menu' }).click();
      await expect(page.getByRole('tab', { name: 'Tools & accounts' })).toHaveAttribute('aria-selected', 'true');
      await expect(notice(page)).toHaveCount(0);
      const opened = (await callsOf(page, 'resize_panel')).map((args) => (args as { open: boolean }).open);
      expect(opened.filter((open, i) => i === 0 || open !== opened[i - 1])).toEqual([true, false, true]);
    });
  }
});

test.describe('the full panel and the dock at the sizes they ask for', () => {
  for (const theme of ['sage', 'white']) {
    test(`each fits the window it asks for, in the ${theme} theme`, async ({ page }) => {
      await page.setViewportSize(FULL_PANEL);
      await storeBeforeLoad(page, { 'dorv.settings': JSON.stringify({ theme }), 'dorv.welcomed': 'yes' });
      await openReady(page, STARTUP_REPLIES);
      expect(await callsOf(page, 'resize_panel')).toEqual([{ open: true, chat: false, height: null }]);
      await expectFits(page);

      await page.getByRole('button', { name: 'Collapse Dorv' }).click();
      const closed = await dockHeightSent(page, { open: false, chat: false });
      await page.setViewportSize({ width: DOCK_WIDTH, height: closed });
      await expectFits(page);

      await page.getByRole('button', { name: 'Toggle quick chat panel' }).click();
      const open = await dockHeightSent(page, { open: false, chat: true });
      expect(open).toBeGreaterThan(closed);
      await page.setViewportSize({ width: DOCK_WIDTH, height: open });
      await expectFits(page);
    });
  }

  /** Waits for the resize call of these flags and checks its height against the dock as drawn. */
  async function dockHeightSent(page: Page, flags: { open: boolean; chat: boolean }): Promise<number> {
    await expect
      .poll(async () => (await callsOf(page, 'resize_panel')).at(-1))
      .toMatchObject(flags);
    // The quick chat unfolds over some frames; the height sent last is the one of the dock at rest.
    const sentAndDrawn = async () => {
      const sent = (await callsOf(page, 'resize_panel')).at(-1) as { height: number };
      const drawn = await page.getByRole('region', { name: 'Dorv top dock' }).evaluate((dock) => dock.getBoundingClientRect().height);
      return { sent: sent.height, drawn: Math.ceil(drawn) + 2 };
    };
    await expect.poll(async () => { const { sent, drawn } = await sentAndDrawn(); return sent === drawn; }).toBe(true);
    return (await sentAndDrawn()).sent;
  }

  async function expectFits(page: Page) {
    const overflow = await page.evaluate(() => ({
      page: document.documentElement.scrollHeight - window.innerHeight,
      wide: document.documentElement.scrollWidth - window.innerWidth,
    }));
    expect(overflow.page).toBeLessThanOrEqual(0);
    expect(overflow.wide).toBeLessThanOrEqual(0);
  }
});

test.describe('keys and stops', () => {
  test.use({ viewport: FULL_PANEL });

  test('Escape folds the panel, then closes the quick chat and leaves the window collapsed', async ({ page }) => {
    await openReady(page, STARTUP_REPLIES);
    await page.keyboard.press('Escape');
    const dock = page.getByRole('region', { name: 'Dorv top dock' });
    await expect(dock).toBeVisible();
    await dock.getByRole('button', { name: 'Toggle quick chat panel' }).click();
    await expect(dock).toHaveClass(/chat-expanded/);
    await page.keyboard.press('Escape');
    await expect(dock).not.toHaveClass(/chat-expanded/);
    await expect(page.locator('.app')).toHaveClass(/collapsed/);
    expect((await callsOf(page, 'resize_panel')).map((args) => (args as { chat: boolean }).chat)).toEqual([false, false, true, false]);
  });

  test('Ctrl+Alt+Q stops, with Caps Lock on as well', async ({ page }) => {
    await openReady(page, STARTUP_REPLIES);
    await page.keyboard.press('Control+Alt+KeyQ');
    await expect.poll(async () => (await callsOf(page, 'stop_all')).length).toBe(1);
    await page.keyboard.down('CapsLock');
    await page.keyboard.press('Control+Alt+Shift+KeyQ');
    await page.keyboard.up('CapsLock');
    await expect.poll(async () => (await callsOf(page, 'stop_all')).length).toBe(2);
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'stopped');
  });

  test('a stop the back-end cannot take is told', async ({ page }) => {
    await openReady(page, { ...STARTUP_REPLIES, stop_all: { err: 'State unavailable' } });
    await page.keyboard.press('Control+Alt+KeyQ');
    await expect(notice(page)).toHaveText('Stop could not reach the native worker. Close Dorv if control continues.');
  });

  test('the back-end’s stop ends the request on the page without stopping again', async ({ page }) => {
    await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
    await openReady(page, STARTUP_REPLIES);
    await emitEvent(page, 'dorv-stopped', null);
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'stopped');
    expect(await callsOf(page, 'stop_all')).toEqual([]);
  });
});

test.describe('the dock', () => {
  test.use({ viewport: { width: DOCK_WIDTH, height: 400 } });

  test('pinned, it keeps the quick chat open when the pointer leaves; unpinned, it closes it unless the pointer returns', async ({ page }) => {
    // The page's timers run on a clock the test moves: the dock's wait after the pointer leaves is
    // passed over exactly, however loaded the machine.
    await page.clock.install();
    await openReady(page, STARTUP_REPLIES);
    await page.getByRole('button', { name: 'Collapse Dorv' }).click();
    const dock = page.getByRole('region', { name: 'Dorv top dock' });
    await dock.getByRole('button', { name: 'Toggle quick chat panel' }).click();
    await expect(dock).toHaveClass(/chat-expanded/);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.mouse.move(5, 390);
    await page.clock.runFor(600);
    await expect(dock).toHaveClass(/chat-expanded/);

    await dock.getByRole('button', { name: 'Menu stays open' }).click();
    await expect(dock).toHaveClass(/dock-auto/);
    await dock.hover();
    await page.mouse.move(5, 390);
    await page.clock.runFor(200);
    await dock.hover();
    await page.clock.runFor(500);
    await expect(dock).toHaveClass(/chat-expanded/);
    await page.mouse.move(5, 390);
    await page.clock.runFor(500);
    await expect(dock).not.toHaveClass(/chat-expanded/);
  });
});

test('the side bar shows icons only in the panel, and each names its section in a tooltip', async ({ page }) => {
  await page.setViewportSize(FULL_PANEL);
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, STARTUP_REPLIES);
  const sections = page.getByRole('navigation', { name: 'Sections' }).getByRole('button');
  const shown = await sections.evaluateAll((buttons) =>
    buttons.map((button) => ({
      name: button.getAttribute('aria-label'),
      tooltip: button.getAttribute('title'),
      label: button.querySelector('span')!.getBoundingClientRect().width > 0,
    })),
  );
  expect(shown).toEqual(
    ['Conversation', 'Your day', 'Connections', 'Dorv account', 'Preferences'].map((name) => ({ name, tooltip: name, label: false })),
  );
});
