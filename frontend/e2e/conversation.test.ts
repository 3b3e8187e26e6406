import type { Page } from '@playwright/test';
import { friendlyTaskError, stoppedText } from '../src/rules';
import { slotFixture } from '../tests/slot-fixture';
import { animationsEnded, seriousViolations, withoutFixedStopColour } from './a11y';
import { answerHeld, callsOf, emitEvent, expect, openReady, PIXEL, STARTUP_REPLIES, storeBeforeLoad, test, type Reply } from './fixtures';
import { WEBSITE_PROPOSAL } from './proposal-fixture';

test.use({ viewport: { width: 920, height: 820 } });

const SLOT = slotFixture('slot-1', 'groq');

const answer = (text: string, extra: Record<string, unknown> = {}) => ({ ok: { workflow: null, kind: 'answer', text, proposal: null, ...extra } });

interface AskArgs {
  taskId: string;
  text: string;
  connectionId: string;
  model: string;
  history: { role: string; text: string }[];
  project: boolean;
  autoRoute: boolean;
  screen: boolean;
}

async function openConversation(page: Page, replies: Record<string, Reply>, stored: Record<string, string> = {}) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', ...stored });
  await openReady(page, { ...STARTUP_REPLIES, list_connections: { ok: [SLOT] }, ...replies });
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  // The screen is drawn before a test holds the clock: React reveals a lazily loaded screen on a timer.
  await expect(page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' })).toBeVisible();
}

async function type(page: Page, text: string) {
  const box = page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
  await box.fill(text);
  await box.press('Enter');
}

const log = (page: Page) => page.getByRole('log', { name: 'Conversation' });
const lastText = (page: Page) => log(page).locator('.message').last().locator('div');
const asked = async (page: Page) => (await callsOf(page, 'ask')) as AskArgs[];

test('a request goes with the last twelve messages, each cut to 2,000 characters, and the answer appears', async ({ page }) => {
  const earlier = Array.from({ length: 15 }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    text: i === 6 ? 'é'.repeat(2500) : `message ${i}`,
  }));
  await openConversation(page, { ask: answer('Here are the files to review.') }, { 'dorv.messages': JSON.stringify(earlier) });

  await type(page, 'Build a one-page website for a small bakery');
  await expect(log(page)).toContainText('Here are the files to review.');

  const [request] = await asked(page);
  expect(request.history).toHaveLength(12);
  expect(request.history[0]).toEqual({ role: 'assistant', text: 'message 3' });
  expect(request.history[3].text).toBe('é'.repeat(2000));
  expect(request.history[11]).toEqual({ role: 'user', text: 'message 14' });
  expect(request).toMatchObject({
    text: 'Build a one-page website for a small bakery',
    connectionId: 'slot-1',
    model: 'llama-3.3-70b-versatile',
    project: true,
    autoRoute: true,
    screen: false,
  });
  // The request is echoed once, the answer follows it.
  await expect(log(page).locator('.message')).toHaveCount(17);
  await expect(log(page).locator('.message').nth(15)).toContainText('Build a one-page website for a small bakery');
});

test('the wait is counted from the last change and explained at 15 and 45 seconds', async ({ page }) => {
  const start = Date.now();
  await page.clock.install({ time: start });
  await openConversation(page, { ask: { pending: true } });
  // Held still from here, so a slow machine cannot move the count past 0s before it is read.
  await page.clock.pauseAt(start + 60_000);
  await type(page, 'Plan my day in five simple steps');
  const feedback = page.locator('.task-feedback');
  await expect(feedback).toContainText('Request received; checking the connection and waiting for the model…');
  await expect(feedback).toContainText('0s since the last update');

  await page.clock.fastForward(14_000);
  await expect(feedback).toContainText('14s since the last update');
  await expect(feedback).not.toContainText('No new response yet');
  await page.clock.fastForward(1_000);
  await expect(feedback).toContainText('No new response yet; waiting does not mean the task is complete.');
  await expect(feedback).not.toContainText('This response is taking longer.');
  await page.clock.fastForward(30_000);
  await expect(feedback).toContainText('This response is taking longer. You can stop and check the connection or choose another model.');

  // A route event of this request changes the line, and the count starts again.
  const [request] = await asked(page);
  await emitEvent(page, 'dorv-route', { taskId: 'another-task', provider: 'gemini', ordinal: 2, model: 'other', attempt: 1, reason: '' });
  await expect(feedback).not.toContainText('gemini');
  await emitEvent(page, 'dorv-route', { taskId: request.taskId, provider: 'groq', ordinal: 1, model: 'llama-3.3-70b-versatile', attempt: 2, reason: '' });
  await expect(feedback).toContainText('groq · #1 · llama-3.3-70b-versatile · 2/6');
  await expect(feedback).toContainText('0s since the last update');
  await expect(feedback).not.toContainText('No new response yet');
  await expect(page.locator('.route-line')).toHaveText('groq · #1 · llama-3.3-70b-versatile · 2/6');
});

// The notes of a long wait are added below the progress line: Stop stays where a person is reaching
// for it, and a click aimed at it before a note appeared still lands on it.
for (const layout of ['the full panel', 'the dock'] as const) {
  test(`the notes of a long wait leave Stop where it was, in ${layout}`, async ({ page }) => {
    const start = Date.now();
    await page.clock.install({ time: start });
    await openConversation(page, { ask: { pending: true } });
    await page.clock.pauseAt(start + 60_000);
    await type(page, 'Plan my day in five simple steps');
    if (layout === 'the dock') {
      await page.getByRole('button', { name: 'Collapse Dorv' }).click();
      await page.getByRole('button', { name: 'Toggle quick chat panel' }).click();
    }
    const feedback = page.locator(layout === 'the dock' ? '.top-dock .task-feedback' : 'main .task-feedback');
    const stop = feedback.getByRole('button', { name: 'Stop' });
    // Measured once the dock's chat has unfolded and nothing moves on its own.
    const place = async () => {
      await animationsEnded(page);
      const box = await stop.boundingBox();
      return box && { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height) };
    };
    await expect(feedback).toContainText('0s since the last update');
    const aimed = await place();
    expect(aimed).not.toBeNull();

    await page.clock.fastForward(15_000);
    await expect(feedback).toContainText('No new response yet; waiting does not mean the task is complete.');
    expect(await place()).toEqual(aimed);
    await page.clock.fastForward(30_000);
    await expect(feedback).toContainText('This response is taking longer.');
    expect(await place()).toEqual(aimed);

    await page.mouse.click(aimed!.x + aimed!.width / 2, aimed!.y + aimed!.height / 2);
    await expect(feedback).toHaveCount(0);
    expect(await callsOf(page, 'stop_all')).toHaveLength(1);
  });
}

for (const how of ['the Stop button', 'the back-end’s stop event'] as const) {
  test(`a running request ends with ${how}`, async ({ page }) => {
    await openConversation(page, { ask: { pending: true } });
    await type(page, 'Plan my day in five simple steps');
    await expect(page.locator('.task-feedback')).toBeVisible();
    if (how === 'the Stop button') await page.locator('.task-feedback').getByRole('button', { name: 'Stop' }).click();
    else await emitEvent(page, 'dorv-stopped', null);

    await expect(log(page)).toContainText(stoppedText(false));
    await expect(page.locator('.task-feedback')).toHaveCount(0);
    expect(await callsOf(page, 'stop_all')).toHaveLength(how === 'the Stop button' ? 1 : 0);
    // Nothing is running any more: the next request goes out.
    await type(page, 'Plan it again');
    await expect.poll(async () => (await asked(page)).length).toBe(2);
  });
}

test('a failed request is explained in the conversation, and the attachment stays', async ({ page }) => {
  const failure = 'HTTP 429 Too Many Requests';
  await openConversation(page, { ask: { err: failure } });
  const chooser = page.waitForEvent('filechooser');
  await page.locator('.composer').getByRole('button', { name: 'Choose a file' }).click();
  await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  await expect(page.locator('.attachment-chip')).toBeVisible();
  await expect(page.locator('.intake-label')).toHaveCount(0, { timeout: 15_000 });

  await type(page, 'Summarise my notes');
  const explanation = friendlyTaskError(failure, false);
  expect(explanation).toContain('The service is busy');
  await expect(lastText(page)).toHaveText(explanation);
  await expect(page.locator('.attachment-chip')).toBeVisible();
  const [request] = (await callsOf(page, 'ask')) as { attachment: { name: string } }[];
  expect(request.attachment.name).toBe('notes.txt');
});

test('without a key, the request waits for one and the keys screen is shown', async ({ page }) => {
  await openConversation(page, { list_connections: { ok: [] } });
  await type(page, 'hello');
  await expect(page.getByRole('tab', { name: 'AI keys' })).toHaveAttribute('aria-selected', 'true');
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  await expect(log(page).locator('.message')).toHaveCount(2);
  await expect(log(page)).toContainText('I need an AI key before I can do that.');
  expect(await asked(page)).toHaveLength(0);
});

const SAVED = 'Project files saved to:\n/home/me/Documents/Dorv Projects/bakery\n\nOpen index.html in your browser.';
const APPROVALS: { name: string; reply: Reply; shown: string }[] = [
  { name: 'approved, the back-end’s sentence with the folder', reply: { ok: SAVED }, shown: SAVED },
  {
    name: 'expired, a sentence for a project',
    reply: { err: 'Approval expired or changed. Capture the screen again.' },
    shown: 'Approval expired or changed. Ask again.',
  },
];

for (const approval of APPROVALS) {
  test(`a website proposal is shown for approval and, ${approval.name}`, async ({ page }) => {
    await openConversation(page, { ask: { ok: WEBSITE_PROPOSAL }, approve_action: approval.reply });
    await type(page, 'Build a one-page website for a small bakery');
    const card = page.getByRole('region', { name: 'Approval' });
    await expect(card).toContainText('YOUR CALL');
    await expect(card).toContainText('bakery · 2 files');
    await expect(card).toContainText('Documents / Dorv Projects · New folder · No automatic execution');
    await card.getByText('style.css').click();
    await expect(card).toContainText('h1 { color: brown; }');

    await card.getByRole('button', { name: 'Approve this action' }).click();
    await expect(card).toHaveCount(0);
    expect(await callsOf(page, 'approve_action')).toEqual([{ id: 'proposal-1' }]);
    await expect(lastText(page)).toHaveText(approval.shown);
    await expect(page.locator('.notice')).toHaveCount(0);
    await expect(page.getByText(/Review the desktop|Capture the screen/)).toHaveCount(0);
  });
}

test('a correction sends the request again under the same task instead of approving', async ({ page }) => {
  const task = { id: 'task-x', title: 'Build a bakery site', status: 'waiting', createdAt: 1, steps: 0, repeat: 'once' };
  await openConversation(page, { ask: { ok: WEBSITE_PROPOSAL }, approve_action: { ok: SAVED } }, { 'dorv.tasks': JSON.stringify([task]) });
  await type(page, 'Build a one-page website for a small bakery');
  const card = page.getByRole('region', { name: 'Approval' });
  await card.getByRole('textbox', { name: 'Revise action' }).fill('Make it blue');
  await card.getByRole('button', { name: 'Revise plan' }).click();
  await expect.poll(async () => (await asked(page)).length).toBe(2);
  const second = (await asked(page))[1];
  expect(second.taskId).toBe('task-x');
  expect(second.text).toBe('Build a bakery site\nCorrection: Make it blue');
  expect(await callsOf(page, 'approve_action')).toHaveLength(0);
  expect(await callsOf(page, 'stop_all')).toHaveLength(1);
});

test('a new conversation keeps the earlier one in the recent list, to return to from the account', async ({ page }) => {
  await openConversation(page, { ask: answer('Hello there.'), account_status: { ok: { paired: true } }, chat_load: { held: true }, chat_save: { ok: null } });
  await answerHeld(page, 'chat_load', { ok: {} });
  await type(page, 'The first conversation');
  await expect(log(page)).toContainText('Hello there.');
  await page.getByRole('button', { name: 'New conversation' }).click();
  await expect(log(page).locator('.message')).toHaveCount(0);
  const [saved] = (await callsOf(page, 'chat_save')) as { id: string }[];
  const recent = page.getByRole('navigation', { name: 'Recent conversations' });
  await recent.getByRole('button', { name: 'The first conversation' }).click();
  expect((await callsOf(page, 'chat_load')).at(-1)).toEqual({ id: saved.id });
  await answerHeld(page, 'chat_load', {
    ok: { chat: { id: saved.id, title: 'The first conversation' }, messages: [{ role: 'user', text: 'The first conversation' }, { role: 'assistant', text: 'Hello there.' }], others: [] },
  });
  await expect(log(page)).toContainText('Hello there.');
  await expect(recent).toHaveCount(0);

  await page.getByRole('button', { name: 'Delete this conversation' }).click();
  await expect(log(page).locator('.message')).toHaveCount(0);
  await expect(page.getByRole('navigation', { name: 'Recent conversations' })).toHaveCount(0);
});

const WITH_CHOICES = {
  ...WEBSITE_PROPOSAL,
  workflow: {
    choices: [{ tool: 'image', title: 'Make a picture', benefit: 'A header image', tradeoff: 'Takes a minute', prompt: 'A bakery photo' }],
    next: null,
    after: null,
  },
};

for (const theme of ['sage', 'white']) {
  test(`a waiting approval with its choices has no serious barrier in either layout, in the ${theme} theme`, async ({ page }) => {
    test.setTimeout(120_000); // axe reads the whole page four times
    await openConversation(page, { ask: { ok: WITH_CHOICES } }, { 'dorv.settings': JSON.stringify({ theme }) });
    await type(page, 'Build a one-page website for a small bakery');
    await expect(page.getByRole('region', { name: 'Approval' })).toBeVisible();
    await expect(page.getByRole('group', { name: 'Ways to help' })).toBeVisible();
    const approval = withoutFixedStopColour(await seriousViolations(page), theme);
    await page.getByRole('button', { name: 'Collapse Dorv' }).click();
    await expect(page.locator('.top-dock .approval')).toBeVisible();
    const dockedApproval = withoutFixedStopColour(await seriousViolations(page), theme);
    expect({ approval, dockedApproval }).toEqual({ approval: [], dockedApproval: [] });
  });
}

test('a running request has no serious barrier in either layout', async ({ page }) => {
  test.setTimeout(120_000);
  await openConversation(page, { ask: { pending: true } });
  await type(page, 'Plan my day in five simple steps');
  await expect(page.locator('.task-feedback')).toBeVisible();
  const panel = await seriousViolations(page);
  await page.getByRole('button', { name: 'Collapse Dorv' }).click();
  await page.getByRole('button', { name: 'Toggle quick chat panel' }).click();
  await expect(page.locator('.top-dock .task-feedback')).toBeVisible();
  const docked = await seriousViolations(page);
  expect({ panel, docked }).toEqual({ panel: [], docked: [] });
});

test('a website is asked for and approved with the keyboard alone', async ({ page }) => {
  await openConversation(page, { ask: { ok: WEBSITE_PROPOSAL }, approve_action: { ok: SAVED } });
  await page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' }).focus();
  await page.keyboard.type('Build a one-page website for a small bakery');
  await page.keyboard.press('Enter');
  const card = page.getByRole('region', { name: 'Approval' });
  await expect(card).toBeVisible();
  // From the correction field the next stop is the approval itself.
  await card.getByRole('textbox', { name: 'Revise action' }).focus();
  await page.keyboard.press('Tab');
  await expect(card.getByRole('button', { name: 'Approve this action' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(lastText(page)).toHaveText(SAVED);
});

test('a tool handoff makes the picture, keeps it among the results, and leaves the desktop part as a choice', async ({ page }) => {
  const handoff = {
    workflow: {
      choices: [],
      next: { tool: 'image', title: 'Picture', benefit: '', tradeoff: '', prompt: 'A cozy coffee shop' },
      after: { tool: 'desktop', title: 'Post it', benefit: 'On X', tradeoff: 'Uses the screen', prompt: 'Post the picture on X' },
    },
    kind: 'answer',
    text: 'First the picture.',
    proposal: null,
  };
  await openConversation(page, {
    list_connections: { ok: [slotFixture('gemini-1', 'gemini', 'free_account')] },
    ask: { ok: handoff },
    image_models: { ok: ['imagen-a', 'imagen-b'] },
    generate_image: { ok: { path: '/home/me/Downloads/Dorv Images/dorv-1.png', dataUrl: PIXEL, cost: '', model: 'imagen-a' } },
  });
  const before = Date.now();
  await type(page, 'Make an image of a cozy coffee shop and post it on X');

  await expect(lastText(page)).toHaveText(
    'Image generated and saved: /home/me/Downloads/Dorv Images/dorv-1.png\nTurn on Desktop control to continue the remaining task.',
  );
  await expect(log(page).getByRole('img', { name: 'Generated image' })).toHaveAttribute('src', PIXEL);
  await expect(log(page)).toContainText('First the picture.');
  expect(await callsOf(page, 'generate_image')).toEqual([
    { connectionId: 'gemini-1', model: 'imagen-a', prompt: 'A cozy coffee shop', taskId: (await asked(page))[0].taskId },
  ]);
  const choices = page.getByRole('group', { name: 'Ways to help' });
  await choices.getByText('Task details').click();
  await expect(choices).toContainText(
    'Post the picture on X\nAlready generated file: /home/me/Downloads/Dorv Images/dorv-1.png. Use this file; do not generate it again.',
  );
  const results = await page.evaluate(() => JSON.parse(localStorage.getItem('dorv.results') ?? '[]'));
  expect(results).toEqual([
    expect.objectContaining({ title: 'Make an image of a cozy coffee shop and post it on X', summary: 'Image generated and saved.', path: '/home/me/Downloads/Dorv Images/dorv-1.png' }),
  ]);
  expect(results[0].image).toBeUndefined();
  // Stamped when the picture was kept, so the results show when it was made.
  expect(results[0].createdAt).toBeGreaterThanOrEqual(before);
  expect(results[0].createdAt).toBeLessThanOrEqual(Date.now());
});

test('with automatic routing off, the request goes to the chosen connection and model', async ({ page }) => {
  const second = { ...slotFixture('slot-2', 'openai'), models: ['gpt-4o-mini', 'gpt-4o'], ordinal: 2, nickname: 'Work' };
  await openConversation(page, { list_connections: { ok: [SLOT, second] }, ask: answer('Done.') });
  await page.getByText('Model: Auto').click();
  await page.getByRole('checkbox', { name: 'Automatic AI routing' }).uncheck();
  await page.getByRole('combobox', { name: 'Connection' }).selectOption({ label: 'Work · #2' });
  // A new connection starts with its default model; the person may pick another.
  await expect(page.getByRole('combobox', { name: 'Model' })).toHaveValue('gpt-4o-mini');
  await page.getByRole('combobox', { name: 'Model' }).selectOption('gpt-4o');
  await expect(page.getByText('Model: Work · gpt-4o')).toBeVisible();
  await type(page, 'Plan my day in five simple steps');
  await expect(log(page)).toContainText('Done.');
  expect(await asked(page)).toEqual([expect.objectContaining({ connectionId: 'slot-2', model: 'gpt-4o', autoRoute: false, project: false })]);
});

test('nothing is sent while a request runs or while the text is blank', async ({ page }) => {
  await openConversation(page, { ask: { pending: true } });
  const send = page.locator('.composer').getByRole('button', { name: 'Send message' });
  await page.locator('.composer textarea').fill('   ');
  await expect(send).toBeDisabled();
  await type(page, 'Plan my day in five simple steps');
  await expect(page.locator('.task-feedback')).toBeVisible();
  await type(page, 'And another thing');
  await expect(send).toBeDisabled();
  expect(await asked(page)).toHaveLength(1);
  await expect(log(page).locator('.message')).toHaveCount(1);
});

test('code in an answer keeps its spaces and its line breaks, in the panel and in the dock', async ({ page }) => {
  const code = "Try this:\nfor i in range(3):\n    print('bun', i)\n        # two  spaces  between";
  await openConversation(page, { ask: answer(code) });
  await type(page, 'A loop in Python');
  await expect(log(page)).toContainText('Try this:');
  // innerText is the text as drawn: collapsed spaces would be missing from it.
  expect(await lastText(page).evaluate((element) => (element as HTMLElement).innerText)).toBe(code);
  await page.getByRole('button', { name: 'Collapse Dorv' }).click();
  const dock = page.locator('.top-dock');
  await dock.getByRole('button', { name: 'Toggle quick chat panel' }).click();
  const docked = dock.locator('.dock-answer');
  await expect(docked).toContainText('Try this:');
  expect(await docked.evaluate((element) => (element as HTMLElement).innerText)).toBe(code);
});
