import type { Locator, Page } from '@playwright/test';
import { answerHeld, callsOf, expect, openInShell, openPreview, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';
import { animationFrames, contexts, countContexts } from './webgl';

// The pet drawn for real: Chromium gives WebGL through its software renderer here, where the
// first frame of a pet (its shaders compiled in software) can take seconds on a busy machine.

test.use({ viewport: { width: 1200, height: 820 }, petDrawing: true });
test.describe.configure({ timeout: 180_000 });
const FIRST_FRAME = { timeout: 60_000 };

const stagePet = (page: Page) => page.locator('.stage .dorv-canvas');

test('the pet carries its mood, coat, eyes, gaze and intake on its container', async ({ page }) => {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', 'dorv.settings': JSON.stringify({ theme: 'white' }) });
  await openPreview(page);
  const pet = stagePet(page);
  await expect(pet).toHaveAttribute('data-mood', 'idle', FIRST_FRAME);
  // The companion's pet takes a click; the header's figure below is only a picture.
  await expect(pet).toHaveAttribute('role', 'button');
  await expect(pet).toHaveAccessibleName('Dorv is idle');
  await expect(pet).toHaveAttribute('data-coat', 'obsidian');
  await expect(pet).toHaveAttribute('data-material', 'diffuse-only');
  await expect(pet).toHaveAttribute('data-intake', 'idle');
  await expect(pet).toHaveAttribute('data-eye-poses', /^(open,open|flat,flat)$/);
  await expect(pet).not.toHaveAttribute('data-render-error', 'true');
  await expect.poll(async () => Number(await pet.getAttribute('data-frames')), FIRST_FRAME).toBeGreaterThan(2);

  // The eyes turn toward the pointer: to the far left and up, then to the far right and down.
  await page.mouse.move(2, 2);
  // The gaze eases toward the pointer over a few frames: the poll waits for where it settles.
  const gaze = async () => (await pet.getAttribute('data-gaze'))?.split(',').map(Number) ?? [];
  await expect.poll(async () => {
    const [x, y] = await gaze();
    return x < -0.5 && y > 0.3;
  }, FIRST_FRAME).toBe(true);
  await page.mouse.move(1195, 815);
  await expect.poll(() => pet.getAttribute('data-gaze'), FIRST_FRAME).toMatch(/^0\.\d\d,-(0\.[5-9]\d|1\.00)$/);

  // A file held over the header opens the head of the header's pet, in the upload mood.
  const header = page.locator('header.topbar');
  const transfer = await page.evaluateHandle(() => {
    const data = new DataTransfer();
    data.items.add(new File(['hello'], 'note.txt', { type: 'text/plain' }));
    return data;
  });
  await header.dispatchEvent('dragenter', { dataTransfer: transfer });
  await header.dispatchEvent('dragover', { dataTransfer: transfer });
  const figure = page.locator('.header-intake .dorv-canvas');
  await expect(figure).toHaveAttribute('data-intake', 'hover', FIRST_FRAME);
  await expect(figure).toHaveAttribute('data-mood', 'upload');
  await expect(figure).toHaveAttribute('role', 'img');
  await header.dispatchEvent('dragleave', { dataTransfer: transfer });
  await expect(figure).toHaveCount(0);
});

test('the eyes follow the pointer outside the window, as the back-end reports it', async ({ page }) => {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openInShell(page, { ...STARTUP_REPLIES, cursor_position: { ok: { x: -3000, y: 4000 } } });
  await expect(stagePet(page)).toHaveAttribute('data-gaze', '-1.00,-1.00', FIRST_FRAME);
});

// Where the shell says the CPU draws the page's WebGL, the pet is drawn without multisampling; on a
// GPU it keeps it. The pet's chunk is asked for only once the first view is drawn whole.
for (const kind of ['software', 'hardware'] as const) {
  test(`on a ${kind} renderer the pet is drawn ${kind === 'software' ? 'without' : 'with'} multisampling, after the first view`, async ({ page }) => {
    await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
    const chunks: string[] = [];
    page.on('request', (request) => {
      if (/\/assets\/PetCanvas-[^/]*\.js$/.test(request.url())) chunks.push(request.url());
    });
    await openInShell(page, { ...STARTUP_REPLIES, 'shell:app.renderer': { ok: kind }, 'shell:app.ready': { held: true } });
    await expect.poll(async () => (await callsOf(page, 'shell:app.ready')).length, FIRST_FRAME).toBe(1);
    expect(chunks).toEqual([]);
    await answerHeld(page, 'shell:app.ready', { ok: null });
    const pet = stagePet(page);
    await expect.poll(async () => Number(await pet.getAttribute('data-frames')), FIRST_FRAME).toBeGreaterThan(0);
    expect(chunks).toHaveLength(1);
    // The WebGL canvas: on a software renderer the idle breath's pictures have a canvas of their own.
    const antialias = await pet.locator('canvas[data-engine]').evaluate((canvas: HTMLCanvasElement) => canvas.getContext('webgl2')?.getContextAttributes()?.antialias);
    expect(antialias).toBe(kind === 'hardware');
  });
}

test('with reduced motion a still pet draws only when something changes, such as typing', async ({ page }) => {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', 'dorv.settings': JSON.stringify({ reducedMotion: true }) });
  await openPreview(page);
  await page.getByRole('button', { name: 'Conversation' }).click();
  const pet = stagePet(page);
  await expect(pet).toHaveAttribute('data-coat', 'porcelain', FIRST_FRAME);
  const frames = async () => Number(await pet.getAttribute('data-frames'));
  // The gaze settles on its first frames; then nothing changes and nothing is drawn, frame after
  // frame of the browser's own.
  const drawnOver = async (browserFrames: number) => {
    const before = await frames();
    await animationFrames(page, browserFrames);
    return (await frames()) - before;
  };
  await expect.poll(() => drawnOver(30), { timeout: 60_000 }).toBe(0);
  const settled = await frames();
  expect(await drawnOver(90)).toBe(0);
  await page.getByPlaceholder('What shall we do together?').fill('Hello there');
  await expect.poll(frames, FIRST_FRAME).toBeGreaterThan(settled);
});

test('without WebGL the pet says so and the rest of the panel works', async ({ page }) => {
  await page.addInitScript(() => {
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, options?: unknown) {
      if (kind === 'webgl' || kind === 'webgl2' || kind === 'experimental-webgl') return null;
      return original.call(this, kind as '2d', options as CanvasRenderingContext2DSettings);
    } as typeof original;
  });
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openPreview(page);
  await expect(stagePet(page)).toHaveAttribute('data-render-error', 'true', FIRST_FRAME);
  await expect(stagePet(page).locator('canvas')).toHaveCount(0);
  await page.getByRole('button', { name: 'Preferences' }).click();
  await expect(page.getByRole('main')).toContainText('Pick your atmosphere');
  await page.getByRole('button', { name: 'Collapse Dorv' }).click();
  await expect(page.locator('.dock-pet .dorv-canvas')).toHaveAttribute('data-render-error', 'true', FIRST_FRAME);
});

test('twenty collapses and expansions leave only the shown pet with a live WebGL context', async ({ page }) => {
  await countContexts(page);
  // Still pets, so that software rendering does not hold up the clicks.
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', 'dorv.settings': JSON.stringify({ reducedMotion: true }) });
  await openPreview(page);
  await expect(stagePet(page)).toHaveAttribute('data-frames', /\d+/, FIRST_FRAME);
  // Each layout mounts its pet (with a context of its own) and unmounts the other's.
  for (let cycle = 0; cycle < 20; cycle += 1) {
    await page.getByRole('button', { name: 'Collapse Dorv' }).click();
    await expect(page.locator('.dock-pet .dorv-canvas canvas')).toHaveCount(1, FIRST_FRAME);
    await page.getByRole('button', { name: 'Open full menu' }).click();
    await expect(stagePet(page).locator('canvas')).toHaveCount(1, FIRST_FRAME);
  }
  expect(await contexts(page)).toEqual({ made: 41, live: 1 });
  // The pet left standing still draws.
  const drawn = Number(await stagePet(page).getAttribute('data-frames'));
  await page.mouse.move(5, 5);
  await expect.poll(async () => Number(await stagePet(page).getAttribute('data-frames')), FIRST_FRAME).toBeGreaterThan(drawn);
  await expect(stagePet(page)).not.toHaveAttribute('data-context-lost', 'true');
});

test('a click or a key on either pet shows its reaction in the drawn pet, which goes back to idle', async ({ page }) => {
  const start = new Date('2026-03-02T10:00:00').getTime();
  await page.clock.install({ time: start });
  // Still pets, which draw only when what they show changes: every frame is drawn in software.
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', 'dorv.settings': JSON.stringify({ reducedMotion: true }) });
  await openPreview(page);
  const pet = stagePet(page);
  await expect(pet).toHaveAttribute('data-frames', /\d+/, FIRST_FRAME);
  await page.clock.pauseAt(start + 60_000);
  // With the clock held, a frame is drawn only as the test moves it on.
  const drawn = (target: Locator, name: string) =>
    expect.poll(async () => {
      await page.clock.runFor(100);
      return target.getAttribute(name);
    }, FIRST_FRAME);

  await pet.click();
  await drawn(pet, 'data-mood').toBe('wake');
  const key = Number(await pet.getAttribute('data-reaction-key'));
  expect(key).toBeGreaterThan(0);
  await pet.press('Enter');
  await drawn(pet, 'data-mood').toBe('love');
  await expect(pet).toHaveAttribute('data-reaction-key', String(key + 1));
  await page.clock.runFor(1600);
  await drawn(pet, 'data-mood').toBe('idle');

  // The dock's pet takes the click as well; after 5,000 ms it wakes again.
  await page.getByRole('button', { name: 'Collapse Dorv' }).click();
  const dockPet = page.locator('.dock-pet .dorv-canvas[role="button"]');
  await expect(dockPet).toBeVisible(FIRST_FRAME);
  await page.clock.runFor(5000);
  await dockPet.press(' ');
  await drawn(dockPet, 'data-mood').toBe('wake');
});

test("after a start the stage is never empty: the brand initial holds the pet's place until the pet's first frame", async ({ page }) => {
  // Watched in the page at every change of the stage, as a person would see it at the next paint.
  await page.addInitScript(() => {
    const seen = { empty: false, initial: false };
    Object.defineProperty(window, '__stage', { get: () => seen });
    new MutationObserver(() => {
      const place = document.querySelector<HTMLElement>('.stage .dorv-canvas');
      if (!place) return;
      const initial = place.querySelector('.loading') !== null;
      seen.initial ||= initial;
      if (!initial && place.dataset.frames === undefined && place.dataset.renderError === undefined) seen.empty = true;
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route(/\/assets\/PetCanvas-[^/]+\.js$/, async (route) => {
    await held;
    await route.continue();
  });
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openInShell(page, STARTUP_REPLIES);
  const initial = page.locator('.stage .dorv-canvas > .loading');
  await expect(initial).toHaveText('d.');
  await expect(initial).toBeVisible();
  release();
  const pet = stagePet(page);
  await expect.poll(async () => Number(await pet.getAttribute('data-frames')), FIRST_FRAME).toBeGreaterThan(0);
  await expect(initial).toHaveCount(0);
  await expect(pet.locator('canvas')).toBeVisible();
  const stage = await page.evaluate(() => (window as unknown as { __stage: { empty: boolean; initial: boolean } }).__stage);
  expect(stage).toEqual({ empty: false, initial: true });
});
