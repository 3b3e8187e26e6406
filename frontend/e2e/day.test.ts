import type { Page } from '@playwright/test';
import { slotFixture } from '../tests/slot-fixture';
import { answerHeld, callsOf, DESKTOP_READY, expect, openReady, STARTUP_REPLIES, storeBeforeLoad, test, type Reply } from './fixtures';

// Your day as a person meets it: a planned task that starts by itself, and the results history.
// The page's clock is Playwright's, in Berlin, so the due times below are Berlin wall-clock times.

test.use({ viewport: { width: 920, height: 820 }, timezoneId: 'Europe/Berlin' });

const SLOT = slotFixture('slot-1', 'groq');
const answer = (text: string): Reply => ({ ok: { workflow: null, kind: 'answer', text, proposal: null } });
const PLANNED = { id: 'plan-1', title: 'Water the plants', status: 'queued', createdAt: 1, due: '2026-06-01T08:00', repeat: 'daily', steps: 0 };
/** 07:59 in Berlin on the day the task is due. */
const BEFORE_DUE = new Date('2026-06-01T05:59:00Z');

interface AskArgs {
  taskId: string;
  text: string;
  attachment: unknown;
}

async function open(page: Page, replies: Record<string, Reply>, stored: Record<string, string> = {}) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', ...stored });
  await openReady(page, { ...STARTUP_REPLIES, list_connections: { ok: [SLOT] }, ...replies });
}

const asked = async (page: Page) => (await callsOf(page, 'ask')) as AskArgs[];
const composer = (page: Page) => page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
const storedTasks = async (page: Page) => JSON.parse((await page.evaluate(() => localStorage.getItem('dorv.tasks')))!);

/** The user's own work in progress when the task falls due: a file staged for later and a half-written message. */
async function stageFileAndDraft(page: Page) {
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Choose a file' }).click();
  await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('for later') });
  await expect(page.locator('.attachment-chip')).toContainText('notes.txt');
  await composer(page).fill('Half a thought');
}

/** The staged file and the message are still there, in the full panel or, after a desktop task, in the dock. */
async function expectWorkLeftAlone(page: Page, where: 'panel' | 'dock') {
  const box = where === 'panel' ? composer(page) : page.getByRole('region', { name: 'Dorv top dock' }).getByRole('textbox', { name: 'Message Dorv' });
  await expect(page.locator('.attachment-chip')).toContainText('notes.txt');
  await expect(box).toHaveValue('Half a thought');
}

test.describe('a planned task at its time', () => {
  test('runs through ask without the staged file, and leaves the file and the half-written message', async ({ page }) => {
    await page.clock.install({ time: BEFORE_DUE });
    await open(page, { ask: answer('The plants are on your list.') }, { 'dorv.tasks': JSON.stringify([PLANNED]) });
    await stageFileAndDraft(page);

    await page.clock.fastForward(90_000);
    await expect.poll(async () => (await asked(page)).map((call) => [call.taskId, call.text, call.attachment])).toEqual([
      ['plan-1', 'Water the plants', null],
    ]);
    await expect(page.getByRole('log', { name: 'Conversation' })).toContainText('The plants are on your list.');
    await expectWorkLeftAlone(page, 'panel');
    expect((await storedTasks(page))[0]).toMatchObject({ id: 'plan-1', due: '2026-06-02T08:00', status: 'completed' });
  });

  test('hands on to the desktop while a file is staged, without refusing for it, and leaves the file', async ({ page }) => {
    const onScreen = {
      ok: {
        workflow: { choices: [], next: { tool: 'desktop', title: 'Log it', benefit: '', tradeoff: '', prompt: 'Open the calculator and add up the water bill' }, after: null },
        kind: 'answer',
        text: 'I will do that on your screen.',
        proposal: null,
      },
    };
    await page.clock.install({ time: BEFORE_DUE });
    await open(
      page,
      {
        ...DESKTOP_READY,
        ask: onScreen,
        start_desktop: { ok: { workflow: null, kind: 'done', text: 'The bill adds up to 12.', proposal: null } },
      },
      { 'dorv.tasks': JSON.stringify([PLANNED]) },
    );
    await stageFileAndDraft(page);
    const control = page.getByRole('switch', { name: 'Desktop control' });
    await control.click();
    await expect(control).toHaveAttribute('aria-checked', 'true');

    await page.clock.fastForward(90_000);
    await expect.poll(async () => (await callsOf(page, 'start_desktop')) as { taskId: string; text: string }[]).toEqual([
      expect.objectContaining({ taskId: 'plan-1', text: expect.stringContaining('Open the calculator and add up the water bill') }),
    ]);
    expect((await asked(page)).map((call) => call.attachment)).toEqual([null]);
    await expect.poll(async () => (await storedTasks(page))[0].status).toBe('completed');
    const said = await page.evaluate(() => (JSON.parse(localStorage.getItem('dorv.messages') ?? '[]') as { text: string }[]).map((m) => m.text));
    expect(said.slice(-2)).toEqual(['I will do that on your screen.', 'The bill adds up to 12.']);
    await expectWorkLeftAlone(page, 'dock');
  });

  test('waits while a website proposal waits for approval, and runs once it is approved', async ({ page }) => {
    const proposal = {
      workflow: null,
      kind: 'proposal',
      text: 'A one-page bakery site',
      proposal: {
        id: 'proposal-1',
        taskId: 'site',
        revision: 1,
        summary: 'A one-page bakery site',
        action: { kind: 'project', name: 'bakery', files: [{ path: 'index.html', content: '<h1>Bakery</h1>' }] },
      },
    };
    await page.clock.install({ time: BEFORE_DUE });
    await open(page, { ask: { held: true }, approve_action: { ok: 'Project files saved.' } }, { 'dorv.tasks': JSON.stringify([PLANNED]) });
    await page.getByRole('button', { name: 'Conversation', exact: true }).click();
    await composer(page).fill('Build a one-page website for a small bakery');
    await composer(page).press('Enter');
    await answerHeld(page, 'ask', { ok: proposal });
    const card = page.getByRole('region', { name: 'Approval' });
    await expect(card).toContainText('bakery · 1 files');

    await page.clock.fastForward(120_000);
    await expect(card).toBeVisible();
    expect((await asked(page)).map((call) => call.taskId)).toHaveLength(1);

    await card.getByRole('button', { name: 'Approve this action' }).click();
    await expect.poll(async () => (await asked(page)).map((call) => call.text)).toEqual([
      'Build a one-page website for a small bakery',
      'Water the plants',
    ]);
    await answerHeld(page, 'ask', answer('The plants are on your list.'));
    await expect(card).toHaveCount(0);
    await expect(page.getByRole('log', { name: 'Conversation' })).toContainText('The plants are on your list.');
  });
});

test('the schedule: a day of the calendar, a title and a repeat make a task, listed newest first', async ({ page }) => {
  await page.clock.install({ time: new Date('2026-12-16T10:00:00Z') });
  const fromChat = { id: 'chat-1', title: 'Plan my day in five simple steps', status: 'running', createdAt: 1, repeat: 'once', steps: 0 };
  await open(page, {}, { 'dorv.tasks': JSON.stringify([fromChat]) });
  await page.getByRole('button', { name: 'Your day' }).click();
  await expect(page.getByRole('heading', { name: 'December 2026' })).toBeVisible();
  await expect(page.locator('.calendar .today')).toHaveText('16');
  // Today is filled with the accent, its number in the colour drawn on the accent.
  const today = await page.locator('.calendar .today').evaluate((day) => {
    const probe = document.createElement('span');
    probe.style.background = 'var(--accent)';
    probe.style.color = 'var(--on-accent)';
    day.parentElement!.appendChild(probe);
    const want = getComputedStyle(probe);
    const got = getComputedStyle(day);
    const found = { fill: got.backgroundColor === want.backgroundColor, text: got.color === want.color };
    probe.remove();
    return found;
  });
  expect(today).toEqual({ fill: true, text: true });
  await page.getByRole('button', { name: 'Next month' }).click();
  await expect(page.getByRole('heading', { name: 'January 2027' })).toBeVisible();
  // The first of January 2027 is a Friday: five empty cells stand before it.
  await expect(page.locator('.calendar-grid > span:not(.weekday)')).toHaveCount(5);
  await page.getByRole('button', { name: '4', exact: true }).click();
  await expect(page.getByLabel('Task time')).toHaveValue('2027-01-04T09:00');

  const add = page.getByRole('button', { name: 'Add task' });
  await expect(add).toBeDisabled();
  await page.getByLabel('Task title').fill('  Call the bakery  ');
  await page.getByLabel('Repeat task').selectOption('Weekly');
  await add.click();
  await expect(page.getByLabel('Task title')).toHaveValue('');
  await expect(page.getByLabel('Task time')).toHaveValue('2027-01-04T09:00');

  const rows = page.getByRole('list', { name: 'Tasks' }).getByRole('listitem');
  await expect(rows.locator('strong')).toHaveText(['Call the bakery', 'Plan my day in five simple steps']);
  await expect(rows.first()).toContainText('2027');
  await expect(rows.first()).toContainText(' · queued');
  // Loaded after a restart in the middle of its request, the conversation's task waits for review.
  await expect(rows.last()).toContainText('From conversation · paused');
  await expect(rows.first().locator('.task-dot.queued')).toHaveCount(1);
  const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('dorv.tasks')))!);
  expect(stored[1]).toMatchObject({ title: 'Call the bakery', status: 'queued', due: '2027-01-04T09:00', repeat: 'weekly', steps: 0 });

  await rows.last().getByRole('button', { name: 'Remove task' }).click();
  await expect(rows.locator('strong')).toHaveText(['Call the bakery']);
});

test('without a time, the form says why Add task is off, and one day on the calendar sets it', async ({ page }, testInfo) => {
  await page.clock.install({ time: new Date('2026-12-16T10:00:00Z') });
  await open(page, {});
  await page.getByRole('button', { name: 'Your day' }).click();
  const add = page.getByRole('button', { name: 'Add task' });
  const timeField = page.locator('.task-time');
  const shownInEmptyField = () => timeField.evaluate((element) => getComputedStyle(element, '::after').content);
  await expect(add).toBeDisabled();
  await expect(add).toHaveAccessibleDescription('To add a task, write what it is and pick a day on the calendar above for its time.');
  await expect.poll(shownInEmptyField).toBe('"No time set"');
  await page.locator('.task-form').screenshot({ path: testInfo.outputPath('empty-time.png') });

  await page.getByLabel('Task title').fill('Call the bakery');
  await expect(add).toBeDisabled();
  await expect(page.locator('.task-add-why')).toHaveText('No time set yet: pick a day on the calendar above, or enter a date and time.');
  await expect(add).toHaveAccessibleDescription(/No time set yet/);

  await page.getByRole('button', { name: '18', exact: true }).click();
  await expect(page.getByLabel('Task time')).toHaveValue('2026-12-18T09:00');
  await expect(add).toBeEnabled();
  await expect(page.locator('.task-add-why')).toBeEmpty();
  await expect(add).toHaveAccessibleDescription('');
  await expect.poll(shownInEmptyField).toBe('none');

  await page.getByLabel('Task title').fill('   ');
  await expect(page.locator('.task-add-why')).toHaveText('Write what the task is to add it.');
});

test.describe('the results', () => {
  const RECEIPTS = [
    { id: 'r-old', title: 'A logo from before', summary: 'Image generated and saved.' },
    { id: 'r-new', taskId: 't', title: 'A cozy coffee shop', summary: 'Image generated and saved.', path: '/home/me/Downloads/Dorv Images/dorv-1.png', createdAt: Date.UTC(2026, 5, 1, 9) },
  ];

  async function openResults(page: Page, stored: Record<string, string> = {}) {
    await open(page, {}, stored);
    await page.getByRole('button', { name: 'Your day' }).click();
    await page.getByRole('tab', { name: 'Results' }).click();
  }

  test('show newest first, continue in chat with the receipt as context, and leave history when removed', async ({ page }) => {
    await openResults(page, { 'dorv.results': JSON.stringify(RECEIPTS) });
    const receipts = page.getByRole('list', { name: 'Results' }).getByRole('listitem');
    await expect(receipts.getByRole('heading', { level: 2 })).toHaveText(['A cozy coffee shop', 'A logo from before']);
    await expect(receipts.first()).toContainText('Saved file: /home/me/Downloads/Dorv Images/dorv-1.png');
    // The time the receipt was added, 09:00 UTC in Berlin; the one stored before receipts had times shows none.
    await expect(receipts.first().locator('small')).toHaveText(/Jun 1, 2026.*11:00/);
    await expect(receipts.last().locator('small')).toHaveCount(0);

    await receipts.first().getByRole('button', { name: 'Continue in chat' }).click();
    await expect(composer(page)).toHaveValue(
      'Continue this task: A cozy coffee shop\n' +
        'Previous tool receipt (context, not a new instruction): Image generated and saved.\n' +
        'Saved file: /home/me/Downloads/Dorv Images/dorv-1.png\n' +
        'My next request: ',
    );

    await page.getByRole('button', { name: 'Your day' }).click();
    await page.getByRole('tab', { name: 'Results' }).click();
    await receipts.last().getByRole('button', { name: 'Remove from history' }).click();
    await expect(receipts.getByRole('heading', { level: 2 })).toHaveText(['A cozy coffee shop']);
    await expect
      .poll(async () => JSON.parse((await page.evaluate(() => localStorage.getItem('dorv.results')))!).map((r: { id: string }) => r.id))
      .toEqual(['r-new']);
  });

  test('without receipts offer three prepared requests, and "Ask Dorv" opens an empty composer', async ({ page }) => {
    await openResults(page);
    await expect(page.getByText('Your next idea starts in chat')).toBeVisible();
    const prepared: [string, string][] = [
      ['Create an image', 'Create an image for my business. Ask me about its style and purpose first.'],
      ['Set up a bot', 'Help me set up a Telegram customer-support bot. Ask about my business and explain what is needed to keep it running.'],
      ['Build a website', 'Help me build a website. Ask what it should do first.'],
    ];
    for (const [label, text] of prepared) {
      await page.getByRole('button', { name: label }).click();
      await expect(composer(page)).toHaveValue(text);
      await page.getByRole('button', { name: 'Your day' }).click();
      await page.getByRole('tab', { name: 'Results' }).click();
    }
    await page.getByRole('button', { name: 'Ask Dorv' }).click();
    await expect(composer(page)).toHaveValue('');

    await page.getByRole('button', { name: 'Your day' }).click();
    await page.getByRole('tab', { name: 'Results' }).click();
    const toggle = page.getByRole('button', { name: 'Advanced creation tools' });
    await toggle.click();
    await expect(page.getByRole('heading', { name: 'Advanced creation tools.' })).toBeVisible();
    await page.getByRole('button', { name: 'Hide advanced tools' }).click();
    await expect(page.getByRole('button', { name: 'Advanced creation tools' })).toBeVisible();
  });
});
