import type { Page } from '@playwright/test';
import { slotFixture } from '../tests/slot-fixture';
import { expect, openReady, STARTUP_REPLIES, storeBeforeLoad, test, type Reply } from './fixtures';
import { WEBSITE_PROPOSAL } from './proposal-fixture';

test.use({ viewport: { width: 1280, height: 900 } });

const companion = (page: Page) => page.getByRole('complementary', { name: 'Companion' });
const storedSettings = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('dorv.settings') ?? 'null'));

async function open(page: Page, replies: Record<string, Reply> = {}) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, { ...STARTUP_REPLIES, ...replies });
}

async function openWorld(page: Page) {
  await open(page);
  await companion(page).getByRole('button', { name: 'Explore Dorv’s world' }).click();
  await expect(page.getByRole('heading', { name: /A world of/ })).toBeVisible();
  await expect(page.locator('.mood-grid button').first()).toBeVisible();
}

const tileNames = (page: Page) => page.locator('.mood-grid .mood-name').allTextContents();

test.describe('the companion column', () => {
  test('shows the pill, the caption of the mood, the idle line, the quick moods and the way into Dorv’s world', async ({ page }) => {
    await open(page);
    const column = companion(page);
    await expect(column.locator('.companion-top .pill')).toHaveText('RIGHT HERE WITH YOU');
    await expect(column.locator('.companion-top .pill .status-dot')).toHaveCount(1);
    await expect(column.locator('.stage .orbit')).toHaveCount(2);
    await expect(column.locator('.stage .stage-star')).toHaveText(['✧', '✦']);
    await expect(column.locator('.companion-caption')).toHaveText(['DORVJust hereA tiny companion. A little less on your plate.']);
    await expect(column.getByRole('heading', { name: 'Just here' })).toBeVisible();
    await expect(column.locator('.quick-emotions button')).toHaveText(['✧', '···', '♡', '☾']);
    await expect(column.getByRole('button', { name: 'Stop', exact: true })).toHaveCount(0);
    await expect(column.getByRole('button', { name: 'Explore Dorv’s world' })).toBeVisible();
  });

  test('greets a first visitor with the greeting’s caption', async ({ page }) => {
    await openReady(page, STARTUP_REPLIES);
    await expect(companion(page).getByRole('heading', { name: 'Hello, you' })).toBeVisible();
  });

  const waits: { name: string; ask: Reply; cards: number; line: string; caption: string }[] = [
    { name: 'while a request runs it says so and', ask: { pending: true }, cards: 0, line: 'Working on your request. You can stop any time.', caption: 'Connecting the dots' },
    { name: 'while a proposal waits it', ask: { ok: WEBSITE_PROPOSAL }, cards: 1, line: 'A tiny companion. A little less on your plate.', caption: 'Your call' },
  ];
  for (const { name, ask, cards, line, caption } of waits) {
    test(`${name} offers Stop, which ends it`, async ({ page }) => {
      await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
      await openReady(page, { ...STARTUP_REPLIES, list_connections: { ok: [slotFixture('slot-1', 'groq')] }, ask });
      await page.getByRole('button', { name: 'Conversation', exact: true }).click();
      const box = page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
      await box.fill('Build a one-page website for a small bakery');
      await box.press('Enter');
      const column = companion(page);
      await expect(column.getByText(line)).toBeVisible();
      await expect(column.getByRole('heading', { name: caption })).toBeVisible();
      await expect(page.getByRole('region', { name: 'Approval' })).toHaveCount(cards);
      await column.getByRole('button', { name: 'Stop', exact: true }).click();
      await expect(column.getByRole('heading', { name: 'Stopped' })).toBeVisible();
      await expect(column.getByText('A tiny companion. A little less on your plate.')).toBeVisible();
      await expect(column.getByRole('button', { name: 'Stop', exact: true })).toHaveCount(0);
      await expect(page.getByRole('region', { name: 'Approval' })).toHaveCount(0);
    });
  }

  test('the sound button flips the sound setting and its icon', async ({ page }) => {
    await open(page);
    const toggle = companion(page).getByRole('button', { name: 'Toggle sound' });
    const icon = () => toggle.locator('svg').getAttribute('class');
    const loud = await icon();
    await toggle.click();
    await expect.poll(async () => (await storedSettings(page)).sound).toBe(false);
    expect(await icon()).not.toBe(loud);
    await toggle.click();
    await expect.poll(async () => (await storedSettings(page)).sound).toBe(true);
  });

  test('a quick mood sets the mood and is the one marked chosen', async ({ page }) => {
    await open(page);
    const quick = companion(page).locator('.quick-emotions');
    await expect(quick.locator('.chosen')).toHaveCount(0);
    for (const [mood, caption] of [
      ['love', 'A little love'],
      ['sleeping', 'Dreaming softly'],
      ['greeting', 'Hello, you'],
      ['thinking', 'Connecting the dots'],
    ]) {
      await quick.getByRole('button', { name: mood, exact: true }).click();
      await expect(page.locator('.app')).toHaveAttribute('data-mood', mood);
      await expect(quick.locator('.chosen')).toHaveAttribute('aria-label', mood);
      await expect(companion(page).getByRole('heading', { name: caption })).toBeVisible();
    }
  });

  test('a click on the pet plays its reaction, shows the wake bubble for 3,200 ms and ends in idle; keys click it too', async ({ page }) => {
    const start = new Date('2026-03-02T10:00:00').getTime();
    await page.clock.install({ time: start });
    await open(page);
    const column = companion(page);
    const pet = column.locator('.stage .dorv-canvas[role="button"]');
    const bubble = column.locator('.stage .speech-bubble');
    const caption = column.locator('.companion-caption h2');
    const composer = page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
    await expect(pet).toBeVisible();
    await page.getByRole('button', { name: 'Conversation', exact: true }).click();
    await composer.fill('Plan my day');
    await column.locator('.quick-emotions').getByRole('button', { name: 'thinking', exact: true }).click();
    await page.clock.pauseAt(start + 60_000);

    // The reaction is shown over the app mood, which it sets to idle as it ends.
    await pet.click();
    await expect(caption).toHaveText('Ready again');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'thinking');
    await expect(bubble).toHaveText("I'm awake! What can I do for you?");
    await page.clock.runFor(1100);
    await expect(caption).toHaveText('Just here');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'idle');
    await page.clock.runFor(2099);
    await expect(bubble).toBeVisible();
    await page.clock.runFor(1);
    await expect(bubble).toHaveCount(0);

    // Enter and Space click it: love, then dizzy, which wakes after 1,700 ms for 850 ms.
    await pet.press('Enter');
    await expect(caption).toHaveText('A little love');
    await pet.press(' ');
    await expect(caption).toHaveText('A little dizzy');
    await page.clock.runFor(1700);
    await expect(caption).toHaveText('Ready again');
    await page.clock.runFor(850);
    await expect(caption).toHaveText('Just here');

    // Persian in the composer makes the wake bubble Persian.
    await composer.fill('سلام');
    await page.clock.runFor(5001);
    await pet.click();
    await expect(caption).toHaveText('Ready again');
    await expect(bubble).toHaveText('بیدارم! چه کاری میتونم برات انجام بدم؟');
  });
});

test.describe('Dorv’s world', () => {
  test('tells what it is and lists all 38 moods in order, with their shown names', async ({ page }) => {
    await openWorld(page);
    await expect(page.getByRole('tab', { name: 'Dorv’s world' })).toHaveAttribute('aria-selected', 'true');
    const world = page.locator('.mood-world');
    await expect(world.locator('.eyebrow')).toHaveText('SAME DORV. A LITTLE CELEBRATION.');
    await expect(world.getByText('Curious, sleepy, a little mischievous. Always unmistakably Dorv.')).toBeVisible();
    await expect(world.getByRole('heading', { name: 'Meet every mood' })).toBeVisible();
    await expect(world.getByText('38 motion states')).toBeVisible();
    await expect(world.getByRole('searchbox', { name: 'Search moods' })).toHaveAttribute('placeholder', 'Find a feeling…');
    const names = await tileNames(page);
    expect(names).toHaveLength(38);
    expect(names.slice(0, 3)).toEqual(['idle', 'greeting', 'thinking']);
    expect(names[14]).toBe('rate limit');
    await expect(page.getByRole('button', { name: 'rate limit', exact: true })).toBeVisible();
    await expect(page.locator('.mood-thumbnail[data-mood="rate_limit"]')).toHaveCount(1);
  });

  const searches = [
    { search: 'dots', finds: ['thinking'] },
    { search: 'rate limit', finds: ['rate limit'] },
    { search: 'RATE', finds: ['rate limit'] },
    { search: 'sleep', finds: ['sleeping', 'yawn'] },
    // The name and the caption are matched each on its own, never run together.
    { search: 'idlejust', finds: [] },
  ];
  for (const { search, finds } of searches) {
    test(`searching "${search}" finds ${finds.join(', ') || 'nothing'}`, async ({ page }) => {
      await openWorld(page);
      await page.getByRole('searchbox', { name: 'Search moods' }).fill(search);
      await expect(page.locator('.mood-grid .mood-name')).toHaveText(finds);
    });
  }

  test('keeps the search while the page lives', async ({ page }) => {
    await openWorld(page);
    await page.getByRole('searchbox', { name: 'Search moods' }).fill('dots');
    await page.getByRole('tab', { name: 'Preferences' }).click();
    await page.getByRole('tab', { name: 'Dorv’s world' }).click();
    await expect(page.getByRole('searchbox', { name: 'Search moods' })).toHaveValue('dots');
    await expect(page.locator('.mood-grid .mood-name')).toHaveText(['thinking']);
  });

  test('choosing a tile sets the app mood, marks the tile and it stays', async ({ page }) => {
    await page.clock.install();
    await openWorld(page);
    const tile = page.getByRole('button', { name: 'rate limit', exact: true });
    await tile.click();
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'rate_limit');
    await expect(tile).toHaveAttribute('aria-pressed', 'true');
    await expect(tile).toHaveClass('chosen');
    await expect(page.locator('.mood-grid .chosen')).toHaveCount(1);
    await expect(companion(page).getByRole('heading', { name: 'Taking a short breath' })).toBeVisible();
    await page.clock.fastForward(10_000);
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'rate_limit');
  });
});
