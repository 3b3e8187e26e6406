import type { Page } from '@playwright/test';
import { slotFixture } from '../tests/slot-fixture';
import { answerHeld, callsOf, expect, openReady, STARTUP_REPLIES, storeBeforeLoad, test, type Reply } from './fixtures';

// The conversations kept in the Dorv account and the current one kept on this computer, against the
// fake shell; time runs on Playwright's clock where it matters.

test.use({ viewport: { width: 920, height: 820 } });

const SLOT = slotFixture('slot-1', 'groq');
const PAIRED = { account_status: { ok: { paired: true } } };
const CLOUD_THREAD = 'cloud-thread-0001';
const LOCAL_THREAD = 'local-thread-0001';

interface SaveArgs {
  id: string;
  title: string;
  messages: { role: string; text: string }[];
}

const answer = (text: string) => ({ ok: { workflow: null, kind: 'answer', text, proposal: null } });
const stored = (texts: string[]) => texts.map((text, index) => ({ id: `m-${index}`, role: index % 2 ? 'assistant' : 'user', text }));
const local = (id: string, title: string, texts: string[]) => ({ id, title, messages: stored(texts) });

const CLOUD_ANSWER = {
  chat: { id: CLOUD_THREAD, title: 'From the cloud' },
  messages: [
    { role: 'user', text: 'Hi from the cloud' },
    { role: 'system', text: 'never shown' },
    { role: 'assistant', text: 'Hello again' },
  ],
  memory: 'Sam likes green tea.',
  others: [{ id: 'cloud-older-01', title: 'Older one' }, { id: 'broken' }, { id: 12345678, title: 42 }],
};

async function open(page: Page, replies: Record<string, Reply>, storage: Record<string, unknown> = {}) {
  const entries: Record<string, string> = { 'dorv.welcomed': 'yes' };
  for (const [key, value] of Object.entries(storage)) entries[key] = JSON.stringify(value);
  await storeBeforeLoad(page, entries);
  await openReady(page, { ...STARTUP_REPLIES, list_connections: { ok: [SLOT] }, ask: answer('Noted.'), chat_save: { ok: null }, ...replies });
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
}

async function type(page: Page, text: string) {
  const box = page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
  await box.fill(text);
  await box.press('Enter');
}

const log = (page: Page) => page.getByRole('log', { name: 'Conversation' });
const recent = (page: Page) => page.getByRole('navigation', { name: 'Recent conversations' });
const recentTitles = (page: Page) => recent(page).getByRole('button').allTextContents();
const saves = async (page: Page) => (await callsOf(page, 'chat_save')) as SaveArgs[];
const loaded = (page: Page) => expect.poll(async () => (await callsOf(page, 'chat_load')).length).toBe(1);
const storedThread = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('dorv.thread') ?? 'null'));

test('after pairing, an empty conversation takes the account’s, with its context for the next request', async ({ page }) => {
  await open(page, { ...PAIRED, chat_load: { ok: CLOUD_ANSWER } });
  await expect(log(page)).toContainText('Hi from the cloud');
  await expect(log(page)).toContainText('Hello again');
  await expect(log(page)).not.toContainText('never shown');
  expect(await callsOf(page, 'chat_load')).toEqual([{}]);
  await expect.poll(() => storedThread(page)).toBe(CLOUD_THREAD);
  expect(await recentTitles(page)).toEqual(['Older one', '42']);

  await type(page, 'What should I drink?');
  await expect(log(page)).toContainText('Noted.');
  const [asked] = (await callsOf(page, 'ask')) as { history: { role: string; text: string }[] }[];
  expect(asked.history[0].text).toContain('Sam likes green tea.');
  expect(asked.history.slice(2).map((turn) => turn.text)).toEqual(['Hi from the cloud', 'Hello again']);
});

test('adopting the account’s conversation sends no save until the user changes it', async ({ page }) => {
  const start = new Date('2026-12-16T09:00:00Z').getTime();
  await page.clock.install({ time: start });
  await open(page, { ...PAIRED, chat_load: { ok: CLOUD_ANSWER } });
  await expect(log(page)).toContainText('Hello again');
  await page.clock.pauseAt(start + 600_000);
  await page.clock.runFor(5000);
  expect(await saves(page)).toEqual([]);
  // Leaving it and coming back is no change either.
  await page.getByRole('button', { name: 'New conversation' }).click();
  await recent(page).getByRole('button', { name: 'Hi from the cloud' }).click();
  await expect(log(page)).toContainText('Hello again');
  await page.clock.runFor(5000);
  expect(await saves(page)).toEqual([]);

  await type(page, 'And today?');
  await expect(log(page)).toContainText('Noted.');
  await page.clock.runFor(1500);
  await expect.poll(async () => (await saves(page)).length).toBe(1);
  const [save] = await saves(page);
  expect(save.id).toBe(CLOUD_THREAD);
  expect(save.messages.map((message) => message.text)).toEqual(['Hi from the cloud', 'Hello again', 'And today?', 'Noted.']);
});

test('after pairing, a conversation of its own stays and the account’s is listed first', async ({ page }) => {
  await open(page, { ...PAIRED, chat_load: { ok: CLOUD_ANSWER } }, { 'dorv.thread': LOCAL_THREAD, 'dorv.messages': stored(['Mine', 'Yours']) });
  await loaded(page);
  await expect.poll(() => recentTitles(page)).toEqual(['From the cloud', 'Older one', '42']);
  await expect(log(page)).toContainText('Mine');
  await expect(log(page)).not.toContainText('Hi from the cloud');
  expect(await storedThread(page)).toBe(LOCAL_THREAD);
});

test('changes within a second give one save, 1,500 ms after the last', async ({ page }) => {
  const start = new Date('2026-12-16T09:00:00Z').getTime();
  await page.clock.install({ time: start });
  await open(page, { ...PAIRED, chat_load: { ok: { others: [] } } });
  await loaded(page);
  // From here on, time moves only when the test moves it.
  await page.clock.pauseAt(start + 600_000);
  for (const [index, text] of ['One', 'Two', 'Three'].entries()) {
    if (index > 0) await page.clock.runFor(400);
    await type(page, text);
    await expect(log(page).locator('.message')).toHaveCount(2 * (index + 1));
  }
  await page.clock.runFor(1499);
  expect(await saves(page)).toEqual([]);
  await page.clock.runFor(1);
  await expect.poll(async () => (await saves(page)).length).toBe(1);
  const [save] = await saves(page);
  expect(save.title).toBe('One');
  expect(save.messages.map((message) => message.text)).toEqual(['One', 'Noted.', 'Two', 'Noted.', 'Three', 'Noted.']);
  await page.clock.runFor(5000);
  expect(await saves(page)).toHaveLength(1);
});

test('a save keeps the last 30 messages that are not blank, each cut to 1,200 characters', async ({ page }) => {
  const texts = Array.from({ length: 45 }, (_, index) => `message ${index}`);
  texts[0] = 'T'.repeat(100);
  texts[40] = '   ';
  texts[41] = '\n';
  texts[44] = 'x'.repeat(3000);
  await open(page, { ...PAIRED, chat_load: { ok: {} } }, { 'dorv.thread': LOCAL_THREAD, 'dorv.messages': stored(texts) });
  await loaded(page);
  await page.getByRole('button', { name: 'New conversation' }).click();
  const [save] = await saves(page);
  const kept = texts.filter((text) => text.trim() !== '').slice(-30);
  expect(save.id).toBe(LOCAL_THREAD);
  expect(save.title).toBe('T'.repeat(80));
  expect(save.messages).toHaveLength(30);
  expect(save.messages.slice(0, -1).map((message) => message.text)).toEqual(kept.slice(0, -1));
  expect(save.messages.at(-1)).toEqual({ role: 'user', text: 'x'.repeat(1200) });
});

test('the list holds the account’s first eight, never the same id twice after a New conversation, and nothing of it is stored here', async ({ page }) => {
  const leftByAnOlderBuild = [local('local-kept-00', 'Kept 0', ['kept text 0', 'ok'])];
  const others = Array.from({ length: 9 }, (_, index) => ({ id: `cloud-only-0${index}`, title: `Cloud ${index}` }));
  await open(page, { ...PAIRED, chat_load: { ok: { others } } }, { 'dorv.conversations': leftByAnOlderBuild, 'dorv.messages': stored(['Now']) });
  await loaded(page);
  const cloud = (count: number) => others.slice(0, count).map((entry) => entry.title);
  await expect.poll(() => recentTitles(page)).toEqual(cloud(8));

  await page.getByRole('button', { name: 'New conversation' }).click();
  await expect.poll(() => recentTitles(page)).toEqual(['Now', ...cloud(7)]);
  await type(page, 'Later');
  await expect(log(page)).toContainText('Noted.');
  await page.getByRole('button', { name: 'New conversation' }).click();
  await expect.poll(() => recentTitles(page)).toEqual(['Later', 'Now', ...cloud(6)]);
  const titles = await recentTitles(page);
  expect(new Set(titles).size).toBe(titles.length);
  const storedHere = await page.evaluate(() => Object.keys(localStorage).map((key) => `${key}=${localStorage.getItem(key)}`).join('\n'));
  expect(storedHere).not.toContain('dorv.conversations');
  for (const text of ['kept text 0', 'Kept 0', 'Cloud 0']) expect(storedHere).not.toContain(text);
});

test('a conversation of the account opens from it once the current one is saved, and a load that fails says why', async ({ page }) => {
  await open(
    page,
    { ...PAIRED, chat_load: { held: true }, chat_save: { err: 'Cannot reach your Dorv account.' } },
    { 'dorv.thread': LOCAL_THREAD, 'dorv.messages': stored(['Current talk', 'Sure']) },
  );
  await answerHeld(page, 'chat_load', {
    ok: { others: [{ id: 'cloud-older-01', title: 'Older one' }, { id: 'cloud-oldest-1', title: 'Oldest one' }] },
  });
  await recent(page).getByRole('button', { name: 'Older one' }).click();
  await expect.poll(async () => (await callsOf(page, 'chat_load')).length).toBe(2);
  expect((await callsOf(page, 'chat_load'))[1]).toEqual({ id: 'cloud-older-01' });
  expect((await saves(page)).map((save) => save.id)).toEqual([LOCAL_THREAD]);

  const othersNow = [
    { id: LOCAL_THREAD, title: 'Current talk' },
    { id: 'cloud-oldest-1', title: 'Oldest one' },
  ];
  await answerHeld(page, 'chat_load', {
    ok: { chat: { id: 'cloud-older-01', title: 'Older one' }, messages: [{ role: 'user', text: 'From long ago' }], others: othersNow },
  });
  await expect(log(page)).toContainText('From long ago');
  await expect(page.locator('.speech-bubble')).toHaveText('Here it is.');
  expect(await recentTitles(page)).toEqual(['Current talk', 'Oldest one']);
  await expect.poll(() => storedThread(page)).toBe('cloud-older-01');

  await recent(page).getByRole('button', { name: 'Current talk' }).click();
  await answerHeld(page, 'chat_load', {
    ok: { chat: { id: LOCAL_THREAD, title: 'Current talk' }, messages: stored(['Current talk', 'Sure']), others: [{ id: 'cloud-older-01', title: 'Older one' }] },
  });
  await expect(log(page)).toContainText('Sure');
  expect((await callsOf(page, 'chat_load'))[2]).toEqual({ id: LOCAL_THREAD });
  expect(await recentTitles(page)).toEqual(['Older one']);

  // A load that fails says why and leaves the conversation as it was.
  await recent(page).getByRole('button', { name: 'Older one' }).click();
  await answerHeld(page, 'chat_load', { err: 'Invalid conversation' });
  await expect(page.locator('.notice')).toContainText('Invalid conversation');
  await expect(log(page)).toContainText('Current talk');
});

test('a conversation deleted after a New conversation leaves nothing of its text on this computer after a reload', async ({ page }) => {
  const secret = 'My bank PIN is 1234';
  await open(page, { get_memory: { ok: { notes: '', enabled: false } } }, { 'dorv.conversations': [local('older-build-01', secret, [secret, 'Noted.'])] });
  await type(page, secret);
  await expect(log(page)).toContainText('Noted.');
  await page.getByRole('button', { name: 'New conversation' }).click();
  await type(page, secret);
  await expect(log(page)).toContainText('Noted.');
  await page.getByRole('button', { name: 'Preferences' }).click();
  await page.getByRole('button', { name: 'Clear this conversation' }).click();
  await expect(page.locator('.speech-bubble')).toHaveText('Deleted.');
  await page.reload();
  await expect(page.getByRole('button', { name: 'Conversation', exact: true })).toBeVisible();
  await expect
    .poll(() => page.evaluate(() => Object.keys(localStorage).map((key) => `${key}=${localStorage.getItem(key)}`).join('\n')))
    .not.toContain('1234');
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  await expect(log(page).locator('.message')).toHaveCount(0);
});

test('deleting asks the account to remove its copy, and says so when it cannot', async ({ page }) => {
  await open(page, { ...PAIRED, chat_load: { ok: {} }, chat_delete: { err: 'Cannot reach your Dorv account. Check your internet connection; access is not granted offline.' } }, {
    'dorv.thread': LOCAL_THREAD,
    'dorv.messages': stored(['Forget this']),
  });
  await loaded(page);
  await page.getByRole('button', { name: 'Delete this conversation' }).click();
  await expect(log(page).locator('.message')).toHaveCount(0);
  expect(await callsOf(page, 'chat_delete')).toEqual([{ id: LOCAL_THREAD }]);
  await expect(page.locator('.notice')).toContainText(
    'the copy in your Dorv account could not be removed. Cannot reach your Dorv account. Check your internet connection; access is not granted offline.',
  );
  await expect(page.locator('.speech-bubble')).toHaveText('Deleted on this computer.');
  await expect.poll(() => storedThread(page)).not.toBe(LOCAL_THREAD);
});

test('deleting when the account removes its copy says "Deleted."', async ({ page }) => {
  await open(page, { ...PAIRED, chat_load: { ok: {} }, chat_delete: { ok: { deleted: true } } }, { 'dorv.thread': LOCAL_THREAD, 'dorv.messages': stored(['Forget this']) });
  await loaded(page);
  await page.getByRole('button', { name: 'Delete this conversation' }).click();
  await expect(page.locator('.speech-bubble')).toHaveText('Deleted.');
  expect(await callsOf(page, 'chat_delete')).toEqual([{ id: LOCAL_THREAD }]);
  await expect(page.locator('.notice')).toHaveCount(0);
});

test('without pairing, nothing reaches the account and Delete still starts afresh', async ({ page }) => {
  await page.clock.install();
  await open(page, {}, { 'dorv.thread': LOCAL_THREAD, 'dorv.messages': stored(['Here only']) });
  await type(page, 'Still here');
  await expect(log(page)).toContainText('Noted.');
  await page.clock.runFor(5000);
  await page.getByRole('button', { name: 'New conversation' }).click();
  expect(await recentTitles(page)).toEqual(['Here only']);
  await type(page, 'And this');
  await expect(log(page)).toContainText('Noted.');
  await page.getByRole('button', { name: 'Delete this conversation' }).click();
  await expect(log(page).locator('.message')).toHaveCount(0);
  await expect(page.locator('.speech-bubble')).toHaveText('Deleted.');
  for (const command of ['chat_load', 'chat_save', 'chat_delete']) expect(await callsOf(page, command)).toEqual([]);
});
