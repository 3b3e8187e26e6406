import type { Page } from '@playwright/test';
import { callsOf, expect, openPreview, openReady, type Reply, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';
import { animationFrames } from './webgl';

test.use({ viewport: { width: 920, height: 820 } });

const notice = (page: Page) => page.locator('.notice');
const storedSettings = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('dorv.settings') ?? 'null'));

async function openPreferences(page: Page, replies: Record<string, Reply> = {}, settings?: object) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', ...(settings && { 'dorv.settings': JSON.stringify(settings) }) });
  await openReady(page, { ...STARTUP_REPLIES, get_memory: { ok: { notes: '', enabled: false } }, ...replies });
  await page.getByRole('button', { name: 'Preferences' }).click();
  await expect(page.getByRole('heading', { name: /Your space\./ })).toBeVisible();
}

test.describe('the settings of the interface', () => {
  test('a theme button sets the theme on the document and the panel, and it is stored', async ({ page }) => {
    await openPreferences(page);
    const grid = page.getByRole('region', { name: 'Appearance' });
    await expect(grid.getByRole('button')).toHaveText(['Sage', 'Midnight', 'Iris', 'Rosewood', 'Cocoa', 'Obsidian', 'Porcelain']);
    await expect(grid.getByRole('button', { name: 'Theme sage' })).toHaveAttribute('aria-pressed', 'true');

    await grid.getByRole('button', { name: 'Theme white' }).click();
    await expect(page.locator('html')).toHaveAttribute('data-theme', 'white');
    await expect(page.locator('.app')).toHaveAttribute('data-theme', 'white');
    await expect(grid.getByRole('button', { name: 'Theme white' })).toHaveAttribute('aria-pressed', 'true');
    await expect(grid.getByRole('button', { name: 'Theme sage' })).toHaveAttribute('aria-pressed', 'false');
    await expect(grid.locator('[aria-pressed="true"] svg')).toHaveCount(1);
    expect(await storedSettings(page)).toMatchObject({ theme: 'white' });
    // The light theme really is light: dark text on a light panel.
    const text = await page.locator('body').evaluate((body) => getComputedStyle(body).color);
    expect(text).toBe('rgb(36, 39, 43)');
  });

  const switches = [
    { label: 'Gentle sounds', field: 'sound', from: true },
    { label: 'Reduced motion', field: 'reducedMotion', from: false },
  ];
  for (const { label, field, from } of switches) {
    test(`the ${label} switch flips ${field} and says so`, async ({ page }) => {
      await openPreferences(page);
      const control = page.getByRole('switch', { name: label });
      await expect(control).toHaveAttribute('aria-checked', String(from));
      await control.click();
      await expect(control).toHaveAttribute('aria-checked', String(!from));
      await expect(control).toHaveClass(from ? 'toggle' : 'toggle on');
      expect(await storedSettings(page)).toMatchObject({ [field]: !from });
    });
  }

  test('reduced motion calms the whole interface', async ({ page }) => {
    await openPreferences(page);
    await page.getByRole('switch', { name: 'Reduced motion' }).click();
    await expect(page.locator('.app')).toHaveClass(/(^|\s)reduced(\s|$)/);
    const transition = await page.getByRole('switch', { name: 'Gentle sounds' }).evaluate((el) => getComputedStyle(el, '::after').transitionDuration);
    expect(transition.split(',').every((part) => parseFloat(part) === 0)).toBe(true);
  });

  test('the volume slider and the typing sounds box store their values', async ({ page }) => {
    await openPreferences(page, {}, { soundVolume: 0.4, typingSounds: false });
    const slider = page.getByRole('slider', { name: 'Sound volume' });
    await expect(slider).toHaveValue('0.4');
    await expect(slider).toHaveAttribute('max', '0.65');
    await slider.focus();
    await page.keyboard.press('ArrowRight');
    await expect(slider).toHaveValue('0.41');
    const typing = page.getByRole('checkbox', { name: 'Soft typing sounds' });
    await expect(typing).not.toBeChecked();
    await typing.check();
    expect(await storedSettings(page)).toMatchObject({ soundVolume: 0.41, typingSounds: true });
  });
});

test.describe('the start with the desktop session', () => {
  const rows: { what: string; answer: Reply; shown: boolean }[] = [
    { what: 'answered off', answer: { ok: false }, shown: true },
    { what: 'answered on', answer: { ok: true }, shown: true },
    { what: 'failed', answer: { err: 'Could not read the autostart entry.' }, shown: false },
  ];
  for (const { what, answer, shown } of rows) {
    test(`the row is ${shown ? 'shown' : 'hidden'} when autostart_get ${what}`, async ({ page }) => {
      await openPreferences(page, { autostart_get: answer });
      const row = page.getByRole('switch', { name: 'Start with Windows' });
      if (!shown) {
        await expect(page.getByText('Desktop control', { exact: true })).toBeVisible();
        await expect(row).toHaveCount(0);
        return;
      }
      await expect(row).toHaveAttribute('aria-checked', String((answer as { ok: boolean }).ok));
    });
  }

  test('the switch asks for the other state and shows the answer', async ({ page }) => {
    await openPreferences(page, { autostart_get: { ok: false }, autostart_set: { ok: true } });
    const row = page.getByRole('switch', { name: 'Start with Windows' });
    await row.click();
    await expect(row).toHaveAttribute('aria-checked', 'true');
    expect(await callsOf(page, 'autostart_set')).toEqual([{ enabled: true }]);
  });

  test('a refused change keeps the switch where it was and tells why', async ({ page }) => {
    await openPreferences(page, { autostart_get: { ok: false }, autostart_set: { err: 'Could not turn on Start with Windows.' } });
    const row = page.getByRole('switch', { name: 'Start with Windows' });
    await row.click();
    await expect(notice(page)).toHaveText('Could not turn on Start with Windows.');
    await expect(row).toHaveAttribute('aria-checked', 'false');
  });
});

test.describe('the buttons that act on the program', () => {
  test('Quit Dorv asks the back-end to end the program', async ({ page }) => {
    await openPreferences(page, { exit_app: { ok: null } });
    await page.getByRole('button', { name: 'Quit Dorv' }).click();
    await expect.poll(() => callsOf(page, 'exit_app')).toEqual([{}]);
  });

  test('Clear this conversation starts a fresh conversation under a new id', async ({ page }) => {
    const thread = 'kept-thread-0001';
    await storeBeforeLoad(page, {
      'dorv.welcomed': 'yes',
      'dorv.thread': JSON.stringify(thread),
      'dorv.messages': JSON.stringify([
        { id: '1', role: 'user', text: 'Plan my week' },
        { id: '2', role: 'assistant', text: 'Here is a plan.' },
      ]),
    });
    await openReady(page, { ...STARTUP_REPLIES, get_memory: { ok: { notes: '', enabled: false } } });
    await page.getByRole('button', { name: 'Preferences' }).click();
    await page.getByRole('button', { name: 'Clear this conversation' }).click();

    await expect(page.locator('.speech-bubble')).toHaveText('Deleted.');
    await expect(page.locator('.app')).toHaveAttribute('data-mood', 'shy');
    const stored = await page.evaluate(() => ({
      thread: JSON.parse(localStorage.getItem('dorv.thread') ?? 'null'),
      messages: JSON.parse(localStorage.getItem('dorv.messages') ?? 'null'),
    }));
    expect(stored.messages).toEqual([]);
    expect(stored.thread).toMatch(/^[a-zA-Z0-9-]{8,64}$/);
    expect(stored.thread).not.toBe(thread);
    // Nothing is paired with an account, so no cloud copy is asked to go.
    expect(await callsOf(page, 'chat_delete')).toEqual([]);
  });

  test('in a browser there is no Quit button and no start-up row', async ({ page }) => {
    await openPreview(page);
    await page.getByRole('button', { name: 'Preferences' }).click();
    await expect(page.getByRole('heading', { name: /Your space\./ })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Quit Dorv' })).toHaveCount(0);
    await expect(page.getByRole('switch', { name: 'Start with Windows' })).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Clear this conversation' })).toBeEnabled();
  });
});

// Tones the page asks the audio engine for, read where the oscillators are made: each effect's
// first tone names it (523.25 Hz opens `success`, 520 Hz is the `tap` of a click).
async function listenForTones(page: Page) {
  await page.addInitScript(() => {
    const tones: number[] = [];
    Object.defineProperty(window, '__tones', { value: tones });
    const make = BaseAudioContext.prototype.createOscillator;
    BaseAudioContext.prototype.createOscillator = function () {
      const oscillator = make.call(this);
      const set = oscillator.frequency.setValueAtTime.bind(oscillator.frequency);
      oscillator.frequency.setValueAtTime = (value: number, time: number) => {
        tones.push(value);
        return set(value, time);
      };
      return oscillator;
    };
  });
}
const successesHeard = (page: Page) => page.evaluate(() => (window as unknown as { __tones: number[] }).__tones.filter((tone) => tone === 523.25).length);

test.describe('the sounds of the preferences', () => {
  const cases: { what: string; settings: object; act: (page: Page) => Promise<void>; heard: number }[] = [
    { what: 'letting go of the volume slider plays the outcome cue', settings: {}, act: (p) => p.getByRole('slider', { name: 'Sound volume' }).click(), heard: 1 },
    { what: 'with sounds off, letting go of the slider plays nothing', settings: { sound: false }, act: (p) => p.getByRole('slider', { name: 'Sound volume' }).click(), heard: 0 },
    { what: 'Preview sound plays while sounds are off', settings: { sound: false }, act: (p) => p.getByRole('button', { name: 'Preview sound' }).click(), heard: 1 },
    { what: 'Preview sound is silent at volume 0', settings: { soundVolume: 0 }, act: (p) => p.getByRole('button', { name: 'Preview sound' }).click(), heard: 0 },
    { what: 'switching the gentle sounds on plays the cue', settings: { sound: false }, act: (p) => p.getByRole('switch', { name: 'Gentle sounds' }).click(), heard: 1 },
    { what: 'switching them off does not', settings: { sound: true }, act: (p) => p.getByRole('switch', { name: 'Gentle sounds' }).click(), heard: 0 },
  ];
  for (const { what, settings, act, heard } of cases) {
    test(what, async ({ page }) => {
      await listenForTones(page);
      await openPreferences(page, {}, settings);
      await act(page);
      // A cue that should not come is given the page's next frames to come anyway; one that should
      // is waited for.
      await animationFrames(page, 3);
      await expect.poll(() => successesHeard(page)).toBe(heard);
    });
  }
});
