import { readFile } from 'node:fs/promises';
import type { Page } from '@playwright/test';
import { answerHeld, callsOf, expect, openPreview, openReady, type Reply, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';

test.use({ viewport: { width: 920, height: 820 } });

const field = (page: Page) => page.getByRole('textbox', { name: 'Dorv memory' });
const useNotes = (page: Page) => page.getByRole('checkbox', { name: 'Use these notes in my requests' });
const saveButton = (page: Page) => page.getByRole('button', { name: 'Save memory' });
const forgetButton = (page: Page) => page.getByRole('button', { name: 'Forget all notes' });
const notice = (page: Page) => page.locator('.notice');

async function openMemory(page: Page, replies: Record<string, Reply>) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, { ...STARTUP_REPLIES, save_memory: { ok: { notes: '', enabled: false } }, ...replies });
  await page.getByRole('button', { name: 'Preferences' }).click();
  await expect(page.getByRole('heading', { name: 'What Dorv remembers' })).toBeVisible();
}

test.describe('reading the saved note', () => {
  test('shows the saved note and its switch', async ({ page }) => {
    await openMemory(page, { get_memory: { ok: { notes: 'answer in Persian', enabled: true } } });
    await expect(field(page)).toHaveValue('answer in Persian');
    await expect(useNotes(page)).toBeChecked();
    await expect(page.getByText('3,983 characters left of 4,000 characters.')).toBeVisible();
  });

  test('the field and Save wait for the first answer, so a late answer meets nothing typed', async ({ page }) => {
    await openMemory(page, { get_memory: { held: true } });
    await expect(field(page)).toBeDisabled();
    await expect(saveButton(page)).toBeDisabled();
    await expect(forgetButton(page)).toBeDisabled();
    await expect(page.getByText('Reading your saved notes…')).toBeVisible();

    await answerHeld(page, 'get_memory', { ok: { notes: 'use a friendly tone', enabled: false } });
    await expect(field(page)).toBeEnabled();
    await expect(field(page)).toHaveValue('use a friendly tone');
    await field(page).fill('use a friendly tone; keep it short');
    await saveButton(page).click();
    await expect(notice(page)).toHaveText('Memory saved on this device.');
    expect(await callsOf(page, 'save_memory')).toEqual([{ notes: 'use a friendly tone; keep it short', enabled: false }]);
  });

  test('after a failed read nothing can be saved over the note until a new read succeeds', async ({ page }) => {
    await openMemory(page, { get_memory: { held: true } });
    await answerHeld(page, 'get_memory', { err: 'Memory unavailable' });
    await expect(notice(page)).toHaveText('Memory unavailable');
    await expect(saveButton(page)).toBeDisabled();
    await expect(forgetButton(page)).toBeDisabled();
    await expect(field(page)).toBeDisabled();

    await page.getByRole('button', { name: 'Read the saved notes again' }).click();
    await answerHeld(page, 'get_memory', { err: 'Memory unavailable' });
    await expect(saveButton(page)).toBeDisabled();
    await page.getByRole('button', { name: 'Read the saved notes again' }).click();
    await answerHeld(page, 'get_memory', { ok: { notes: 'the note I never saw', enabled: true } });
    await expect(field(page)).toHaveValue('the note I never saw');
    await expect(saveButton(page)).toBeEnabled();
    await expect(page.getByRole('button', { name: 'Read the saved notes again' })).toHaveCount(0);
    expect(await callsOf(page, 'save_memory')).toEqual([]);
  });

  test('each opening of the screen reads the note afresh, and waits for its own answer', async ({ page }) => {
    await openMemory(page, { get_memory: { held: true } });
    await page.getByRole('button', { name: 'Conversation', exact: true }).click();
    // The conversation's screen is loaded when first shown; until it is on screen this one stays.
    await expect(field(page)).toHaveCount(0);
    await answerHeld(page, 'get_memory', { ok: { notes: 'first read', enabled: false } });
    await page.getByRole('button', { name: 'Preferences' }).click();
    await expect(field(page)).toBeDisabled();
    await answerHeld(page, 'get_memory', { ok: { notes: 'second read', enabled: true } });
    await expect(field(page)).toHaveValue('second read');
    expect(await callsOf(page, 'get_memory')).toHaveLength(2);
  });
});

test.describe('the room the note has: 4,000 characters in the field, 8,000 UTF-8 bytes at the back-end', () => {
  // `typed` is what goes into the field; `kept` what the field holds (the typed text when absent).
  const cases = [
    { what: '4,000 ASCII letters: exactly the field', typed: 'a'.repeat(4000), shown: '0 characters left of 4,000 characters.', fits: true },
    { what: 'one letter more is not taken', typed: 'a'.repeat(4001), kept: 'a'.repeat(4000), shown: '0 characters left of 4,000 characters.', fits: true },
    { what: '4,000 Persian letters, two bytes each: both limits exactly', typed: 'س'.repeat(4000), shown: '0 characters left of 4,000 characters.', fits: true },
    { what: 'a Persian letter more is not taken', typed: 'س'.repeat(4001), kept: 'س'.repeat(4000), shown: '0 characters left of 4,000 characters.', fits: true },
    { what: '2,000 emoji, four bytes and two UTF-16 units each: one character each', typed: '😀'.repeat(2000), shown: '2,000 characters left of 4,000 characters.', fits: true },
    { what: '2,667 euro signs, three bytes each: one byte over', typed: '€'.repeat(2667), shown: '1 byte over the limit of 8,000 bytes.', fits: false },
  ];
  for (const { what, typed, kept = typed, shown, fits } of cases) {
    test(what, async ({ page }) => {
      await openMemory(page, { get_memory: { ok: { notes: '', enabled: false } } });
      await field(page).fill(typed);
      await expect(field(page)).toHaveValue(kept);
      await expect(page.getByText(shown)).toBeVisible();
      if (!fits) {
        await expect(saveButton(page)).toBeDisabled();
        // Forgetting stays possible: it saves an empty note.
        await expect(forgetButton(page)).toBeEnabled();
        return;
      }
      await saveButton(page).click();
      await expect(notice(page)).toHaveText('Memory saved on this device.');
      expect(await callsOf(page, 'save_memory')).toEqual([{ notes: kept, enabled: false }]);
    });
  }
});

test.describe('saving, forgetting and exporting', () => {
  test('unticking the switch changes nothing until Save, which sends the note with it', async ({ page }) => {
    await openMemory(page, { get_memory: { ok: { notes: 'short answers', enabled: true } } });
    await useNotes(page).uncheck();
    expect(await callsOf(page, 'save_memory')).toEqual([]);
    await saveButton(page).click();
    await expect.poll(() => callsOf(page, 'save_memory')).toEqual([{ notes: 'short answers', enabled: false }]);
  });

  test('Forget all notes saves an empty note with the switch off, at once', async ({ page }) => {
    await openMemory(page, { get_memory: { ok: { notes: 'short answers', enabled: true } } });
    await forgetButton(page).click();
    await expect(notice(page)).toHaveText('Memory saved on this device.');
    await expect(field(page)).toHaveValue('');
    await expect(useNotes(page)).not.toBeChecked();
    expect(await callsOf(page, 'save_memory')).toEqual([{ notes: '', enabled: false }]);
  });

  test('a refused save is told and the field keeps the text', async ({ page }) => {
    await openMemory(page, { get_memory: { ok: { notes: '', enabled: false } }, save_memory: { err: 'Cannot save memory' } });
    await field(page).fill('keep this');
    await saveButton(page).click();
    await expect(notice(page)).toHaveText('Cannot save memory');
    await expect(field(page)).toHaveValue('keep this');
    await expect(saveButton(page)).toBeEnabled();
  });

  test('Save waits while a save is on its way', async ({ page }) => {
    await openMemory(page, { get_memory: { ok: { notes: '', enabled: false } }, save_memory: { held: true } });
    await field(page).fill('one');
    await saveButton(page).click();
    await expect(saveButton(page)).toBeDisabled();
    await expect(forgetButton(page)).toBeDisabled();
    await answerHeld(page, 'save_memory', { ok: { notes: 'one', enabled: false } });
    await expect(saveButton(page)).toBeEnabled();
  });

  test('Export notes downloads the text in the field, saved or not, as UTF-8', async ({ page }) => {
    await openMemory(page, { get_memory: { ok: { notes: 'saved', enabled: false } } });
    await field(page).fill('not saved yet · پاسخ کوتاه');
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export notes' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toBe('Dorv-Memory.txt');
    expect(await readFile((await file.path())!, 'utf8')).toBe('not saved yet · پاسخ کوتاه');
    expect(await callsOf(page, 'save_memory')).toEqual([]);
  });

  test('in a browser the note can be written and exported but not saved', async ({ page }) => {
    await openPreview(page);
    await page.getByRole('button', { name: 'Preferences' }).click();
    await expect(page.getByText('Persistent memory is available in the installed app.')).toBeVisible();
    await field(page).fill('a draft');
    await expect(saveButton(page)).toBeDisabled();
    await expect(forgetButton(page)).toBeDisabled();
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Export notes' }).click();
    expect((await download).suggestedFilename()).toBe('Dorv-Memory.txt');
  });
});
