import type { Locator, Page } from '@playwright/test';
import { expect, openReady, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';
import { declaredOnly, png } from './png';

// File intake as a person meets it: the file button in the conversation tab, and files dropped on
// the panel's header or on the dock.

test.use({ viewport: { width: 920, height: 820 } });

type FileSpec = { name: string; mimeType: string; buffer: Buffer };

async function openConversation(page: Page) {
  // Counts the page's picture decodes, to show which files never reach the decoder.
  await page.addInitScript(() => {
    const decode = window.createImageBitmap.bind(window);
    let decodes = 0;
    Object.defineProperty(window, '__decodes', { get: () => decodes });
    window.createImageBitmap = ((...args: Parameters<typeof createImageBitmap>) => {
      decodes += 1;
      return decode(...args);
    }) as typeof createImageBitmap;
  });
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, STARTUP_REPLIES);
  await page.getByRole('button', { name: 'Conversation' }).click();
  // The screen is shown before the page's timers are held: React reveals a screen whose code came
  // late on a timer of its own, which a held clock would never let run.
  await expect(page.locator('.composer textarea')).toBeVisible();
}

const decodes = (page: Page) => page.evaluate(() => (window as unknown as { __decodes: number }).__decodes);
const chip = (page: Page) => page.locator('.attachment-chip');
const notice = (page: Page) => page.locator('.notice');

/** The conversation with the page's timers held still, so a slow machine cannot skip a passing phase. */
async function openHeldStill(page: Page) {
  const start = Date.now();
  await page.clock.install({ time: start });
  await openConversation(page);
  await page.clock.pauseAt(start + 60_000);
}

async function choose(page: Page, ...files: FileSpec[]) {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Choose a file' }).click();
  await (await chooser).setFiles(files);
}

/** Drops files on a target the way a drag from the file manager ends there. */
async function drop(target: Locator, files: { name: string; text?: string; bytes?: Buffer }[]) {
  // Long runs of one byte (a picture's padding) are rebuilt in the page rather than sent across.
  const sent = files.map((file) => {
    if (!file.bytes) return { name: file.name, parts: [file.text!] };
    const parts: (string | { fill: number; length: number })[] = [];
    for (let at = 0; at < file.bytes.length; ) {
      let run = at;
      while (run < file.bytes.length && file.bytes[run] === file.bytes[at]) run++;
      if (run - at > 4096) parts.push({ fill: file.bytes[at], length: run - at });
      else parts.push(file.bytes.subarray(at, run).toString('latin1'));
      at = run;
    }
    return { name: file.name, parts };
  });
  const transfer = await target.page().evaluateHandle((files) => {
    const data = new DataTransfer();
    for (const file of files) {
      const parts = file.parts.map((part) =>
        typeof part === 'string' ? Uint8Array.from(part, (c) => c.charCodeAt(0)) : new Uint8Array(part.length).fill(part.fill),
      );
      data.items.add(new File(parts, file.name));
    }
    return data;
  }, sent);
  await target.dispatchEvent('dragenter', { dataTransfer: transfer });
  await target.dispatchEvent('dragover', { dataTransfer: transfer });
  await target.dispatchEvent('drop', { dataTransfer: transfer });
}

const text = (name: string, content: string | Buffer): FileSpec => ({
  name,
  mimeType: 'text/plain',
  buffer: Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8'),
});
const picture = (name: string, buffer: Buffer): FileSpec => ({ name, mimeType: 'image/png', buffer });

test('takes a picture of exactly 4,194,304 bytes and refuses one byte more, keeping the first', async ({ page }) => {
  await openConversation(page);
  const exact = png(64, 48, 4_194_304);
  expect(exact.length).toBe(4_194_304);
  const header = page.locator('header.topbar');

  await drop(header, [{ name: 'exact.png', bytes: exact }]);
  await expect(chip(page)).toContainText('exact.png');
  await expect(chip(page)).toContainText('Ready for your next message · not sent yet');
  // The header's receiving phase outlasts the read a little; a drop meanwhile is asked to wait.
  await expect(header).not.toHaveClass(/intake-receiving/);

  await drop(header, [{ name: 'over.png', bytes: png(64, 48, 4_194_305) }]);
  await expect(notice(page)).toHaveText('Images must be smaller than 4 MB.');
  await expect(chip(page)).toContainText('exact.png');
});

test('refuses a small file that declares a huge picture before decoding it', async ({ page }) => {
  await openConversation(page);
  const huge = declaredOnly(30_000, 30_000);
  expect(huge.length).toBeLessThan(200);

  await choose(page, picture('huge.png', huge));
  await expect(notice(page)).toHaveText('Please use an image smaller than 16 megapixels.');
  await expect(chip(page)).toHaveCount(0);
  expect(await decodes(page)).toBe(0);

  // A picture within the limit does go through the decoder.
  await choose(page, picture('small.png', png(40, 30)));
  await expect(chip(page)).toContainText('small.png');
  expect(await decodes(page)).toBe(1);
});

const refusals: { name: string; file: FileSpec; shown: string }[] = [
  { name: 'a file without an extension', file: text('README', 'hello'), shown: 'Supported here: PNG, JPG, WebP, TXT, MD, CSV and JSON. PDF, archives and executables are not supported yet.' },
  { name: 'a text file over 16,000 bytes', file: text('notes.md', 'x'.repeat(16_001)), shown: 'Text files must be smaller than 16 KB.' },
  { name: 'a text with a NUL character', file: text('data.csv', 'a,b\u0000c'), shown: 'This is not a supported UTF-8 text file.' },
  { name: 'a text that is not UTF-8', file: text('latin.txt', Buffer.from([0x63, 0x61, 0x66, 0xe9])), shown: 'This is not a supported UTF-8 text file.' },
];
for (const { name, file, shown } of refusals) {
  test(`refuses ${name} with a notice`, async ({ page }) => {
    await openConversation(page);
    await choose(page, file);
    await expect(notice(page)).toHaveText(shown);
    await expect(chip(page)).toHaveCount(0);
  });
}

test('takes a text of exactly 16,000 bytes and shows its name without the control character U+0085', async ({ page }) => {
  await openConversation(page);
  await choose(page, text('report\u0085.txt', 'é'.repeat(8000)));
  await expect(chip(page).locator('strong')).toHaveText('report.txt');
  await page.getByRole('button', { name: 'Remove attachment' }).click();
  await expect(chip(page)).toHaveCount(0);
});

test('two files dropped on the header are refused and the earlier attachment stays', async ({ page }) => {
  await openHeldStill(page);
  const header = page.locator('header.topbar');
  await drop(header, [{ name: 'first.txt', text: 'one' }]);
  await expect(chip(page)).toContainText('first.txt');
  await expect(header).toHaveClass(/intake-receiving/);
  await page.clock.runFor(900);
  await expect(header).toHaveClass(/intake-accepted/);
  await expect(page.locator('.header-intake')).toContainText('Got it. Ready when you are.');
  await page.clock.runFor(1_000);
  await expect(header).toHaveClass(/intake-idle/);

  await drop(header, [
    { name: 'a.txt', text: 'a' },
    { name: 'b.txt', text: 'b' },
  ]);
  await expect(notice(page)).toHaveText('Please attach one file at a time.');
  await expect(chip(page)).toContainText('first.txt');
  await expect(header).toHaveClass(/intake-idle/);
});

test('the header grows below its controls while a file is taken, so none of them moves under the pointer', async ({ page }) => {
  await openHeldStill(page);
  const header = page.locator('header.topbar');
  const controls = [page.locator('header .brand'), page.locator('header .top-status'), page.getByRole('button', { name: 'Collapse Dorv' })];
  const places = () => Promise.all(controls.map((control) => control.boundingBox()));
  const before = await places();
  const rowHeight = (await header.boundingBox())?.height;
  await drop(header, [{ name: 'first.txt', text: 'one' }]);
  await expect(header).toHaveClass(/intake-receiving/);
  await expect.poll(async () => (await header.boundingBox())?.height).toBe(205);
  expect(await places()).toEqual(before);
  await page.clock.runFor(1_900);
  await expect(header).toHaveClass(/intake-idle/);
  await expect.poll(async () => (await header.boundingBox())?.height).toBe(rowHeight);
  expect(await places()).toEqual(before);
});

test('a file dropped on the dock is tucked in, with the dock’s own labels', async ({ page }) => {
  await openHeldStill(page);
  await page.getByRole('button', { name: 'Collapse Dorv' }).click();
  const dock = page.getByRole('region', { name: 'Dorv top dock' });
  await drop(dock, [{ name: 'list.json', text: '{"a":1}' }]);
  await expect(dock).toHaveClass(/intake-receiving/);
  await expect(dock.locator('.intake-label')).toHaveText('Tucking it in…');
  await page.clock.runFor(900);
  await expect(dock.locator('.intake-label')).toHaveText('Got it. Ready for your next message.');
  await page.clock.runFor(1_000);
  await expect(dock).toHaveClass(/intake-idle/);
  await dock.getByRole('button', { name: 'Toggle quick chat panel' }).click();
  await expect(dock.locator('.attachment-chip')).toContainText('list.json');
});
