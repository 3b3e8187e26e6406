import type { Page } from '@playwright/test';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { expect, openReady, served, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';
import { contexts, countContexts, darkShare } from './webgl';

// The mood gallery drawn for real, in Chromium's software WebGL, where the first frames (their
// shaders compiled in software) can take seconds on a busy machine.

test.use({ viewport: { width: 1200, height: 820 }, petDrawing: true });
test.describe.configure({ timeout: 180_000 });
const DRAWN = { timeout: 60_000 };

const grid = (page: Page) => page.locator('.mood-grid');
const previews = async (page: Page) => Number(await grid(page).getAttribute('data-visible-previews'));

async function enterWorld(page: Page, settings: Record<string, unknown>, query = '') {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', 'dorv.settings': JSON.stringify(settings) });
  await openReady(page, STARTUP_REPLIES, query);
  await page.getByRole('complementary', { name: 'Companion' }).getByRole('button', { name: 'Explore Dorv’s world' }).click();
}

async function openWorld(page: Page, settings: Record<string, unknown> = {}) {
  await enterWorld(page, settings);
  await expect.poll(() => previews(page), DRAWN).toBeGreaterThan(0);
}

/** The tiles a person sees: those inside both the scrolling content area and the window. */
const tilesInView = (page: Page) =>
  page.evaluate(() => {
    const area = document.querySelector('.content')!.getBoundingClientRect();
    const top = Math.max(area.top, 0);
    const bottom = Math.min(area.bottom, window.innerHeight);
    return [...document.querySelectorAll('.mood-thumbnail')]
      .filter((tile) => {
        const rect = tile.getBoundingClientRect();
        return rect.bottom > top && rect.top < bottom;
      })
      .map((tile) => (tile as HTMLElement).dataset.mood);
  });

// As the stage pet: without multisampling where the shell says the CPU draws the page's WebGL.
for (const kind of ['software', 'hardware'] as const) {
  test(`on a ${kind} renderer the gallery is drawn ${kind === 'software' ? 'without' : 'with'} multisampling`, async ({ page }) => {
    await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
    await openReady(page, { ...STARTUP_REPLIES, 'shell:app.renderer': { ok: kind } });
    await page.getByRole('complementary', { name: 'Companion' }).getByRole('button', { name: 'Explore Dorv’s world' }).click();
    // Read once the gallery has drawn: asked first, the page would get a context of the test's making.
    await expect.poll(() => previews(page), DRAWN).toBeGreaterThan(0);
    const canvas = page.locator('canvas.gallery-renderer');
    const antialias = await canvas.evaluate((element: HTMLCanvasElement) => element.getContext('webgl2')?.getContextAttributes()?.antialias);
    expect(antialias).toBe(kind === 'hardware');
  });
}

test('draws exactly the tiles in view, and follows the list as it scrolls and is searched', async ({ page }) => {
  await openWorld(page);
  const atTop = await tilesInView(page);
  expect(atTop.length).toBeGreaterThan(0);
  expect(atTop.length).toBeLessThan(38);
  await expect.poll(() => previews(page), DRAWN).toBe(atTop.length);

  // The canvas lies over the grid's band on screen, and lets the pointer through to the cards.
  const canvas = page.locator('canvas.gallery-renderer');
  await expect(canvas).toHaveAttribute('aria-hidden', 'true');
  await expect(canvas).toHaveCSS('position', 'fixed');
  await expect(canvas).toHaveCSS('pointer-events', 'none');

  await page.locator('.content').evaluate((area) => area.scrollTo(0, area.scrollHeight));
  const atBottom = await tilesInView(page);
  expect(atBottom).not.toEqual(atTop);
  expect(atBottom).toContain('focus');
  await expect.poll(() => previews(page), DRAWN).toBe(atBottom.length);

  await page.getByRole('searchbox', { name: 'Search moods' }).fill('dots');
  await expect.poll(() => previews(page), DRAWN).toBe(1);
  await page.getByRole('searchbox', { name: 'Search moods' }).fill('no such feeling');
  await expect.poll(() => previews(page), DRAWN).toBe(0);
  await expect(canvas).toBeHidden();
});

test('the white theme gives every tile the dark coat, as drawn on screen', async ({ page }) => {
  await openWorld(page, { theme: 'white' });
  const drawn = page.locator('.mood-thumbnail[data-coat]');
  await expect.poll(() => drawn.count(), DRAWN).toBe(await previews(page));
  await expect(page.locator('.mood-thumbnail[data-coat="porcelain"]')).toHaveCount(0);
  // On the light page the dark coat is what makes a tile dark: a good part of each tile in view.
  const box = (await page.locator('.mood-thumbnail').first().boundingBox())!;
  await expect.poll(() => darkShare(page, box), DRAWN).toBeGreaterThan(0.08);
});

test('no tile wears a hat, even on a day the companion wears one', async ({ page }) => {
  await page.clock.setFixedTime(new Date('2026-12-25T12:00:00'));
  await openWorld(page);
  await expect(page.locator('.stage .dorv-canvas')).toHaveAttribute('data-accessory', 'christmas', DRAWN);
  const drawn = page.locator('.mood-thumbnail[data-accessory]');
  await expect.poll(() => drawn.count(), DRAWN).toBe(await previews(page));
  await expect(page.locator('.mood-thumbnail[data-accessory]:not([data-accessory="none"])')).toHaveCount(0);
});

test('leaving Dorv’s world gives the gallery’s WebGL context back', async ({ page }) => {
  await countContexts(page);
  await openWorld(page, { reducedMotion: true });
  expect((await contexts(page)).live).toBe(2);
  await page.getByRole('tab', { name: 'Preferences' }).click();
  await expect(page.locator('canvas.gallery-renderer')).toHaveCount(0);
  // Only the companion's own pet keeps a context.
  expect(await contexts(page)).toEqual({ made: 2, live: 1 });
});

test('the page opened with ?pet=off lists every tile, draws none and fetches no 3D script', async ({ page }) => {
  // The chunks of the stage pet, of the gallery and of the 3D scene they share.
  const drawing = /^(PetCanvas|MoodGallery|scene)-.*\.js$/;
  expect(readdirSync(path.join(served().dist, 'assets')).filter((file) => drawing.test(file))).toHaveLength(3);
  const fetched: string[] = [];
  page.on('request', (request) => fetched.push(path.basename(new URL(request.url()).pathname)));
  await countContexts(page);
  await enterWorld(page, {}, '?pet=off');
  await expect(page.locator('.mood-grid .mood-thumbnail')).toHaveCount(38);
  await page.getByRole('searchbox', { name: 'Search moods' }).fill('dots');
  await expect(page.locator('.mood-grid .mood-name')).toHaveText(['thinking']);
  await expect(page.locator('canvas.gallery-renderer')).toHaveCount(0);
  await expect(grid(page)).not.toHaveAttribute('data-visible-previews');
  expect(await contexts(page)).toEqual({ made: 0, live: 0 });
  expect(fetched.filter((file) => drawing.test(file))).toEqual([]);
});
