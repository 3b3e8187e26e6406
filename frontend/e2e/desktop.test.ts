import type { Locator, Page } from '@playwright/test';
import { friendlyTaskError, stoppedText } from '../src/rules';
import { slotFixture } from '../tests/slot-fixture';
import { seriousViolations, withoutFixedStopColour } from './a11y';
import { answerHeld, callsOf, DESKTOP_READY, emitEvent, expect, openReady, PIXEL, STARTUP_REPLIES, storeBeforeLoad, test, type Reply } from './fixtures';

test.use({ viewport: { width: 920, height: 820 } });

const SLOT = { ...slotFixture('slot-1', 'gemini'), models: ['gemini-2.5-flash', 'gemma-3'], visionModels: ['gemini-2.5-flash'] };

const result = (text: string, extra: Record<string, unknown> = {}) => ({ workflow: null, kind: 'answer', text, proposal: null, ...extra });
const desktopChoice = (prompt: string) => ({
  ok: result('I can do that on your screen.', {
    workflow: { choices: [{ tool: 'desktop', title: 'Do it on my screen', benefit: 'Hands-free', tradeoff: 'Uses the screen', prompt }], next: null, after: null },
  }),
});
const proposalResult = (taskId: string, action: Record<string, unknown>, summary = 'Click Post') => ({
  workflow: null,
  kind: 'proposal',
  text: 'This step needs your approval.',
  proposal: { id: `proposal-${taskId}`, taskId, revision: 1, summary, action },
});

interface DesktopArgs {
  taskId: string;
  text: string;
  connectionId: string;
  model: string;
  approved: boolean;
  autoRoute: boolean;
  browser?: string;
  profileId?: string;
}

const DESKTOP_REPLIES: Record<string, Reply> = {
  ...DESKTOP_READY,
  start_desktop: { ok: result('Done on your screen.', { kind: 'done' }) },
};

async function openConversation(page: Page, replies: Record<string, Reply>, stored: Record<string, string> = {}) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes', ...stored });
  await openReady(page, { ...STARTUP_REPLIES, list_connections: { ok: [SLOT] }, ...DESKTOP_REPLIES, ...replies });
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
}

const desktopSwitch = (page: Page) => page.getByRole('switch', { name: 'Desktop control' });
const dock = (page: Page) => page.getByRole('region', { name: 'Dorv top dock' });
const cards = (page: Page) => page.getByRole('group', { name: 'Browser profiles' });
const started = async (page: Page) => (await callsOf(page, 'start_desktop')) as DesktopArgs[];
const storedTasks = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('dorv.tasks') ?? '[]'));
const userMessages = (page: Page) =>
  page.evaluate(() => (JSON.parse(localStorage.getItem('dorv.messages') ?? '[]') as { role: string }[]).filter((m) => m.role === 'user').length);

async function turnOn(page: Page) {
  await desktopSwitch(page).click();
  await expect(desktopSwitch(page)).toHaveAttribute('aria-checked', 'true');
}

async function type(page: Page, text: string) {
  const box = page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
  await box.fill(text);
  await box.press('Enter');
}

/** Asks for something, is offered to do it on the screen, and takes that way. */
async function startFromChoice(page: Page, request = 'Tidy my desktop') {
  await type(page, request);
  await page.getByRole('group', { name: 'Ways to help' }).getByRole('button', { name: 'Do it on my screen' }).click();
}

test.describe('the desktop control switch', () => {
  test('comes on with the screen as the agent sees it, kept on this machine, and goes off again', async ({ page }) => {
    await openConversation(page, { set_desktop_enabled: { held: true } });
    const control = desktopSwitch(page);
    await expect(control).toHaveText('Desktop control off');
    await expect(control).toHaveAttribute('aria-checked', 'false');
    await control.click();
    // While the call runs the switch cannot be pressed again.
    await expect(control).toBeDisabled();
    await answerHeld(page, 'set_desktop_enabled', { ok: true });
    await expect(control).toHaveText('Desktop control on');
    await expect(control).toHaveClass('desktop-control armed');
    await expect(page.locator('.notice')).toHaveText(
      'Desktop control is on. Dorv can share screen images with your connected AI and use mouse and keyboard for your requests. Stop: Ctrl + Alt + Q.',
    );
    await expect(page.locator('.speech-bubble')).toHaveText('Desktop access is on.');

    await page.getByText('Screen preview · local only').click();
    await expect(page.getByRole('img', { name: 'Local desktop preview' })).toHaveAttribute('src', PIXEL);
    await expect(page.getByText('Captured when you enabled control; not sent to AI or saved. Tasks take fresh screenshots.')).toBeVisible();
    await page.getByRole('button', { name: 'Dismiss preview' }).click();
    await expect(page.getByText('Screen preview · local only')).toHaveCount(0);

    await control.click();
    await answerHeld(page, 'set_desktop_enabled', { ok: false });
    await expect(control).toHaveText('Desktop control off');
    expect(await callsOf(page, 'set_desktop_enabled')).toEqual([{ enabled: true }, { enabled: false }]);
    expect(await callsOf(page, 'desktop_preview')).toHaveLength(1);
  });

  const FAILURES = [
    {
      name: 'a preview that fails leaves control on and says why',
      replies: { desktop_preview: { err: 'Turn on Desktop control first.' } } as Record<string, Reply>,
      on: true,
      said: 'Screen preview unavailable: Turn on Desktop control first.',
    },
    {
      name: 'a refused switch is explained and control stays off',
      replies: { set_desktop_enabled: { err: 'State unavailable' } } as Record<string, Reply>,
      on: false,
      said: 'I could not continue. Review the details below; if it repeats, export safe diagnostics from Connections.\nDetails: State unavailable',
    },
  ];
  for (const failure of FAILURES) {
    test(failure.name, async ({ page }) => {
      await openConversation(page, failure.replies);
      await desktopSwitch(page).click();
      await expect(page.getByRole('log', { name: 'Conversation' }).locator('.message').last()).toHaveText(`d.${failure.said}`);
      await expect(desktopSwitch(page)).toHaveAttribute('aria-checked', String(failure.on));
      await expect(page.getByText('Screen preview · local only')).toHaveCount(0);
    });
  }

  test('without a key, turning it on shows where to paste one', async ({ page }) => {
    await openConversation(page, { list_connections: { ok: [] } });
    await desktopSwitch(page).click();
    await expect(page.locator('.speech-bubble')).toHaveText('Desktop is on. Paste an AI key.');
    await expect(page.getByRole('button', { name: 'Connections', exact: true })).toHaveAttribute('aria-current', 'page');
  });
});

test('a desktop task starts on the routed vision model with the conversation as context, and shows its progress', async ({ page }) => {
  await openConversation(page, { ask: desktopChoice('Sort the files on my desktop by date'), start_desktop: { pending: true } });
  await turnOn(page);
  await startFromChoice(page);
  await expect.poll(async () => (await started(page)).length).toBe(1);
  const [request] = await started(page);
  expect(request).toEqual({
    taskId: request.taskId,
    text:
      'This conversation so far (if a post or message was drafted here, use that exact text unless the request changes it):\n' +
      'user: Tidy my desktop\nassistant: I can do that on your screen.\n\nCurrent request:\n' +
      'Sort the files on my desktop by date\n\nOpen any needed website yourself with openurl. Do not ask the user to press an Open button.',
    connectionId: 'slot-1',
    model: 'auto',
    approved: true,
    autoRoute: true,
  });
  expect(await callsOf(page, 'routing_preview')).toEqual([{ text: 'Sort the files on my desktop by date', vision: true, project: false }]);

  // The panel gives the screen to the task; the dock follows it.
  const feedback = dock(page).locator('.task-feedback');
  await expect(feedback).toContainText('Starting desktop task…');
  await expect(desktopSwitch(page)).toHaveText('Working on your desktop');
  await expect(desktopSwitch(page)).toHaveClass('desktop-control working');

  await emitEvent(page, 'dorv-progress', { taskId: request.taskId, step: 2, phase: 'acting', text: 'Click "Sort by date"', model: 'gemini-2.5-flash' });
  await expect(feedback).toContainText('2/24 · Click "Sort by date"');
  await emitEvent(page, 'dorv-progress', { taskId: 'another-task', step: 9, phase: 'observing', text: 'Checking the desktop', model: 'm' });
  await emitEvent(page, 'dorv-progress', { taskId: request.taskId, step: 3, phase: 'observing', text: 'Checking the desktop', model: 'm' });
  await expect(feedback).toContainText('3/24 · Checking the desktop');
  await expect(feedback).not.toContainText('9/24');
  await expect(dock(page).locator('.speech-bubble')).toHaveText('Looking at your screen…');
  expect((await storedTasks(page)).find((task: { id: string }) => task.id === request.taskId)).toMatchObject({ status: 'running', steps: 3 });
});

test('with automatic routing off, the task runs on the connection’s vision model after refreshing it', async ({ page }) => {
  await openConversation(page, { ask: desktopChoice('Open the calculator'), desktop_options: { ok: SLOT } });
  await page.getByText('Model: Auto').click();
  await page.getByRole('checkbox', { name: 'Automatic AI routing' }).uncheck();
  await page.getByRole('combobox', { name: 'Model' }).selectOption('gemma-3');
  await turnOn(page);
  await startFromChoice(page);
  await expect(dock(page).locator('.dock-answer')).toHaveText('Done on your screen.');
  expect(await callsOf(page, 'desktop_options')).toEqual([{ connectionId: 'slot-1' }]);
  expect(await started(page)).toEqual([expect.objectContaining({ connectionId: 'slot-1', model: 'gemini-2.5-flash', autoRoute: false })]);
  expect(await callsOf(page, 'routing_preview')).toEqual([]);
});

const REFUSED = [
  {
    name: 'no routed vision model',
    replies: { routing_preview: { ok: [] } } as Record<string, Reply>,
    manual: false,
    said: 'No vision model is ready on the connected key, so I did not start the desktop task. The key has not been marked used up.',
  },
  {
    name: 'a connection without a vision model',
    replies: { desktop_options: { ok: { ...SLOT, visionModels: [] } } } as Record<string, Reply>,
    manual: true,
    said: 'This connection has no supported vision model. Choose another connection.',
  },
];
for (const refused of REFUSED) {
  test(`a desktop task is not started with ${refused.name}`, async ({ page }) => {
    await openConversation(page, { ask: desktopChoice('Open the calculator'), ...refused.replies });
    if (refused.manual) {
      await page.getByText('Model: Auto').click();
      await page.getByRole('checkbox', { name: 'Automatic AI routing' }).uncheck();
    }
    await turnOn(page);
    await startFromChoice(page);
    await expect(dock(page).locator('.dock-answer')).toHaveText(friendlyTaskError(refused.said, false));
    expect(await started(page)).toEqual([]);
  });
}

test('a request with an attachment never starts a desktop task', async ({ page }) => {
  await openConversation(page, { ask: desktopChoice('Open the calculator') });
  await turnOn(page);
  await type(page, 'Tidy my desktop');
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Choose a file' }).click();
  await (await chooser).setFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') });
  // Once received, the file waits for the next request.
  await expect(page.locator('.attachment-chip').first()).toContainText('notes.txt');
  await expect(page.locator('header.topbar')).not.toHaveClass(/intake-receiving/);
  await page.getByRole('group', { name: 'Ways to help' }).getByRole('button', { name: 'Do it on my screen' }).click();
  await expect(dock(page).locator('.dock-answer')).toContainText('Remove the attachment before starting desktop control.');
  expect(await started(page)).toEqual([]);
  expect(await callsOf(page, 'routing_preview')).toEqual([]);
  await expect(dock(page).locator('.attachment-chip')).toBeVisible();
});

test('a way to help chosen while control is off waits, and goes once control is on', async ({ page }) => {
  await openConversation(page, { ask: desktopChoice('Open the calculator') });
  await startFromChoice(page);
  await expect(page.locator('.notice')).toHaveText(
    'Turn on Desktop control below this chat to start the selected task. Screen images are shared with your connected AI; mouse and keyboard access lasts until you switch it off or quit Dorv.',
  );
  expect(await started(page)).toEqual([]);
  await turnOn(page);
  await expect.poll(async () => (await started(page)).length).toBe(1);
  expect((await started(page))[0].text).toContain('Open the calculator');
});

test.describe('the browser question', () => {
  test('a request that names a social site asks first and starts nothing; the task waits as paused', async ({ page }) => {
    await openConversation(page, { ask: desktopChoice('Post "hello" on x.com') });
    await turnOn(page);
    await startFromChoice(page);
    await expect(cards(page)).toBeVisible();
    await expect(dock(page).locator('.dock-answer')).toHaveText("Should I use the browser already open, or Dorv's own browser?");
    await expect(cards(page).getByRole('button')).toHaveText(['Use the browser already open']);
    expect(await started(page)).toEqual([]);
    const tasks = await storedTasks(page);
    // The way to help goes on under the task of the request that offered it.
    expect(tasks.find((task: { title: string }) => task.title === 'Tidy my desktop')).toMatchObject({ status: 'paused' });
  });

  const ENGINES = [
    {
      name: 'one engine applies Dorv’s own browser at once',
      engines: ['edge'],
      picks: ["Use Dorv's browser"],
      browser: { browser: 'edge', profileId: 'dorv' },
      goal: "Use Dorv's own browser window.",
      profile: 'Change browser profile · Edge · Dorv',
      bubble: "I'll open my own browser.",
    },
    {
      name: 'two engines ask which one',
      engines: ['edge', 'chrome'],
      picks: ["Use Dorv's browser", "Dorv's Chrome"],
      browser: { browser: 'chrome', profileId: 'dorv' },
      goal: "Use Dorv's own browser window.",
      profile: 'Change browser profile · Chrome · Dorv',
      bubble: "I'll open my own browser.",
    },
    {
      name: 'the browser already open is used as it is',
      engines: ['chrome'],
      picks: ['Use the browser already open'],
      browser: { browser: 'mine' },
      goal: 'Use the browser window already open on this screen.',
      profile: null,
      bubble: "I'll use the browser already open.",
    },
  ];
  for (const choice of ENGINES) {
    test(`${choice.name}, and the waiting request goes without a second echo`, async ({ page }) => {
      await openConversation(page, {
        ask: desktopChoice('Post "hello" on x.com'),
        browser_engines: { ok: choice.engines },
        start_desktop: { pending: true },
      });
      await turnOn(page);
      await startFromChoice(page);
      for (const pick of choice.picks) await cards(page).getByRole('button', { name: pick }).click();
      await expect.poll(async () => (await started(page)).length).toBe(1);
      const [request] = await started(page);
      expect(request).toMatchObject(choice.browser);
      if (choice.browser.browser === 'mine') expect(request.profileId).toBeUndefined();
      expect(request.text.split('Current request:\n')[1]).toMatch(new RegExp(`^Post "hello" on x\\.com\\n\\n${choice.goal.replace(/[.']/g, '\\$&')}`));
      await expect(dock(page).locator('.speech-bubble')).toHaveText(/Looking at your screen…|I'll/);
      expect(await userMessages(page)).toBe(2);
      if (choice.profile) await expect(dock(page).getByRole('button', { name: choice.profile })).toBeVisible();
      else await expect(dock(page).locator('.profile-line')).toHaveCount(0);
    });
  }

  test('the profile line asks again, and a request to change the profile resets the choice', async ({ page }) => {
    await openConversation(page, { ask: desktopChoice('Post "hello" on x.com'), browser_engines: { ok: ['edge'] } });
    await turnOn(page);
    await startFromChoice(page);
    await cards(page).getByRole('button', { name: "Use Dorv's browser" }).click();
    await expect.poll(async () => (await started(page)).length).toBe(1);
    await dock(page).getByRole('button', { name: 'Change browser profile · Edge · Dorv' }).click();
    await expect(cards(page).getByRole('button')).toHaveText(['Use the browser already open', "Use Dorv's browser"]);
    await cards(page).getByRole('button', { name: 'Use the browser already open' }).click();
    await expect.poll(async () => (await started(page)).length).toBe(2);
    // The last desktop request goes again in the browser chosen now.
    expect((await started(page))[1]).toMatchObject({ browser: 'mine', text: expect.stringContaining('Post "hello" on x.com') });
  });
});

test.describe('the approval of a desktop step', () => {
  const ACTIONS = [
    { action: { kind: 'click', x: 640, y: 360 }, shown: 'Click at (640, 360)' },
    { action: { kind: 'savetext', name: 'draft.txt', content: 'Hello\nworld' }, shown: 'Save NEW file in Downloads: draft.txt\nHello\nworld' },
    { action: { kind: 'type', text: 'hello' }, shown: 'Type: hello' },
  ];
  for (const { action, shown } of ACTIONS) {
    test(`shows a ${action.kind} step and performs it once approved`, async ({ page }) => {
      await openConversation(page, { ask: desktopChoice('Open the calculator'), start_desktop: { held: true }, continue_desktop: { ok: result('All done.', { kind: 'done' }) } });
      await turnOn(page);
      await startFromChoice(page);
      await expect.poll(async () => (await started(page)).length).toBe(1);
      const taskId = (await started(page))[0].taskId;
      await answerHeld(page, 'start_desktop', { ok: proposalResult(taskId, action) });
      const card = dock(page).getByRole('region', { name: 'Approval' });
      await expect(card).toContainText('Click Post');
      await expect(desktopSwitch(page)).toHaveText('Desktop · waiting for you');
      await card.getByText('Action details').click();
      await expect(card.locator('pre')).toHaveText(shown);
      await card.getByRole('button', { name: 'Approve', exact: true }).click();
      await expect(dock(page).locator('.dock-answer')).toHaveText('All done.');
      expect(await callsOf(page, 'continue_desktop')).toEqual([{ id: `proposal-${taskId}` }]);
      expect(await callsOf(page, 'approve_action')).toEqual([]);
      expect((await storedTasks(page)).find((task: { id: string }) => task.id === taskId)).toMatchObject({ status: 'completed', output: 'All done.' });
      await expect(desktopSwitch(page)).toHaveText('Desktop control on');
    });
  }

  test('a correction stops the agent and sends the task again, marked as a desktop task', async ({ page }) => {
    await openConversation(page, { ask: desktopChoice('Open the calculator'), start_desktop: { held: true } });
    await turnOn(page);
    await startFromChoice(page);
    await expect.poll(async () => (await started(page)).length).toBe(1);
    const taskId = (await started(page))[0].taskId;
    await answerHeld(page, 'start_desktop', { ok: proposalResult(taskId, { kind: 'openapp', app: 'calculator' }) });
    const card = dock(page).getByRole('region', { name: 'Approval' });
    await card.getByRole('textbox', { name: 'Revise action' }).fill('Use the scientific mode');
    await card.getByRole('button', { name: 'Revise plan' }).click();
    await expect.poll(async () => (await callsOf(page, 'ask')).length).toBe(2);
    expect((await callsOf(page, 'ask'))[1]).toMatchObject({ taskId, text: 'Desktop task: Tidy my desktop\nCorrection: Use the scientific mode' });
    expect(await callsOf(page, 'stop_all')).toHaveLength(1);
    expect(await callsOf(page, 'continue_desktop')).toEqual([]);
  });

  test('an approved step that hands off continues the same task without echoing a message', async ({ page }) => {
    const handoff = result('Saved the draft.', {
      workflow: { choices: [], next: { tool: 'desktop', title: 'Post', benefit: '', tradeoff: '', prompt: 'Now open the calculator again' }, after: null },
    });
    await openConversation(page, { ask: desktopChoice('Open the calculator'), start_desktop: { held: true }, continue_desktop: { ok: handoff } });
    await turnOn(page);
    await startFromChoice(page);
    await expect.poll(async () => (await started(page)).length).toBe(1);
    const taskId = (await started(page))[0].taskId;
    await answerHeld(page, 'start_desktop', { ok: proposalResult(taskId, { kind: 'key', key: 'ENTER' }) });
    await dock(page).getByRole('region', { name: 'Approval' }).getByRole('button', { name: 'Approve', exact: true }).click();
    await expect.poll(async () => (await started(page)).length).toBe(2);
    const second = (await started(page))[1];
    expect(second.taskId).toBe(taskId);
    expect(second.text.split('Current request:\n')[1]).toMatch(/^Now open the calculator again\n\n/);
    await answerHeld(page, 'start_desktop', { ok: result('Calculator is open.', { kind: 'done' }) });
    await expect(dock(page).locator('.dock-answer')).toHaveText('Calculator is open.');
    expect(await userMessages(page)).toBe(2);
    const log = await page.evaluate(() => (JSON.parse(localStorage.getItem('dorv.messages') ?? '[]') as { text: string }[]).map((m) => m.text));
    expect(log.slice(-2)).toEqual(['Saved the draft.', 'Calculator is open.']);
  });

  test('with its details open on a long file, the dock keeps the field and both buttons in its window', async ({ page }) => {
    const content = Array.from({ length: 60 }, (_, line) => `Line ${line + 1} of the meeting notes`).join('\n');
    await openConversation(page, { ask: desktopChoice('Save my notes'), start_desktop: { held: true }, continue_desktop: { ok: result('Saved.', { kind: 'done' }) } });
    await turnOn(page);
    await startFromChoice(page);
    await expect.poll(async () => (await started(page)).length).toBe(1);
    const taskId = (await started(page))[0].taskId;
    await answerHeld(page, 'start_desktop', { ok: proposalResult(taskId, { kind: 'savetext', name: 'notes.txt', content }, 'Save the notes') });
    const card = dock(page).getByRole('region', { name: 'Approval' });
    await card.getByText('Action details').click();
    await expect(card.locator('pre')).toContainText('Line 60 of the meeting notes');

    // The window is what the back-end makes of the dock's measured height: as wide as the dock and
    // never taller than 560 pixels, so the dock has to fit in that.
    await page.setViewportSize({ width: 520, height: 560 });
    const asked = async () => {
      const drawn = await dock(page).evaluate((element) => Math.ceil(element.getBoundingClientRect().height) + 2);
      const last = (await callsOf(page, 'resize_panel')).at(-1) as { height: number | null };
      return last.height === drawn ? drawn : null;
    };
    await expect.poll(asked).not.toBeNull();
    const height = (await asked())!;
    expect(height).toBeLessThanOrEqual(560);
    await page.setViewportSize({ width: 520, height });

    const approve = card.getByRole('button', { name: 'Approve', exact: true });
    const decline = card.getByRole('button', { name: 'No, thanks' });
    for (const control of [card.getByRole('textbox', { name: 'Revise action' }), approve, decline]) {
      await expect(control).toBeInViewport({ ratio: 1 });
    }
    // A person clicks where the buttons show, without scrolling anything first.
    const centre = async (control: Locator) => {
      const box = (await control.boundingBox())!;
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    const buttonAt = (point: { x: number; y: number }) =>
      page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('button')?.textContent ?? null, point);
    for (const [control, label] of [[approve, 'Approve'], [decline, 'No, thanks']] as const) {
      expect(await buttonAt(await centre(control))).toBe(label);
    }
    const point = await centre(approve);
    await page.mouse.click(point.x, point.y);
    await expect(dock(page).locator('.dock-answer')).toHaveText('Saved.');
    expect(await callsOf(page, 'continue_desktop')).toEqual([{ id: `proposal-${taskId}` }]);
  });

  test('"No, thanks" stops the task', async ({ page }) => {
    await openConversation(page, { ask: desktopChoice('Open the calculator'), start_desktop: { held: true } });
    await turnOn(page);
    await startFromChoice(page);
    await expect.poll(async () => (await started(page)).length).toBe(1);
    await answerHeld(page, 'start_desktop', { ok: proposalResult((await started(page))[0].taskId, { kind: 'wait', milliseconds: 500 }) });
    await dock(page).getByRole('button', { name: 'No, thanks' }).click();
    await expect(dock(page).locator('.dock-answer')).toHaveText(stoppedText(false));
    expect(await callsOf(page, 'stop_all')).toHaveLength(1);
    expect(await callsOf(page, 'continue_desktop')).toEqual([]);
  });
});

test('switching control off during a task stops it', async ({ page }) => {
  await openConversation(page, { ask: desktopChoice('Open the calculator'), set_desktop_enabled: { held: true }, start_desktop: { pending: true } });
  await desktopSwitch(page).click();
  await answerHeld(page, 'set_desktop_enabled', { ok: true });
  await startFromChoice(page);
  await expect(dock(page).locator('.task-feedback')).toBeVisible();
  await desktopSwitch(page).click();
  await answerHeld(page, 'set_desktop_enabled', { ok: false });
  await expect(dock(page).locator('.task-feedback')).toHaveCount(0);
  await expect(dock(page).locator('.dock-answer')).toHaveText(stoppedText(false));
  await expect(desktopSwitch(page)).toHaveText('Desktop control off');
  expect(await callsOf(page, 'stop_all')).toHaveLength(1);
});

test.describe('late answers', () => {
  test('a task answer that comes after a stop is dropped', async ({ page }) => {
    await openConversation(page, { ask: desktopChoice('Open the calculator'), start_desktop: { held: true } });
    await turnOn(page);
    await startFromChoice(page);
    await expect.poll(async () => (await started(page)).length).toBe(1);
    await dock(page).getByRole('button', { name: 'Stop task' }).click();
    await answerHeld(page, 'start_desktop', { ok: proposalResult((await started(page))[0].taskId, { kind: 'click', x: 1, y: 1 }) });
    await expect(dock(page).locator('.dock-answer')).toHaveText(stoppedText(false));
    await expect(page.getByRole('region', { name: 'Approval' })).toHaveCount(0);
  });

  test('an approval answer that comes after a stop is dropped', async ({ page }) => {
    await openConversation(page, { ask: desktopChoice('Open the calculator'), start_desktop: { held: true }, continue_desktop: { held: true } });
    await turnOn(page);
    await startFromChoice(page);
    await expect.poll(async () => (await started(page)).length).toBe(1);
    await answerHeld(page, 'start_desktop', { ok: proposalResult((await started(page))[0].taskId, { kind: 'click', x: 1, y: 1 }) });
    await dock(page).getByRole('button', { name: 'Approve', exact: true }).click();
    await dock(page).getByRole('button', { name: 'Stop task' }).click();
    await answerHeld(page, 'continue_desktop', { ok: result('Too late.', { kind: 'done' }) });
    await expect(dock(page).locator('.dock-answer')).toHaveText(stoppedText(false));
  });
});

const RESUMES = [
  { name: 'the Continue card', resume: (page: Page) => cards(page).getByRole('button', { name: 'Continue' }).click(), users: 2 },
  { name: 'a typed continue word', resume: (page: Page) => type(page, 'go on please'), users: 3 },
];
for (const { name, resume, users } of RESUMES) {
  test(`a pause the user can resume is picked up again by ${name}, once`, async ({ page }) => {
    await openConversation(page, { ask: desktopChoice('Open the calculator'), start_desktop: { held: true } });
    await turnOn(page);
    await startFromChoice(page);
    await expect.poll(async () => (await started(page)).length).toBe(1);
    const pause = 'paused: the pointer was moved by someone else';
    await answerHeld(page, 'start_desktop', { err: pause });
    await expect(dock(page).locator('.dock-answer')).toHaveText(friendlyTaskError(pause, false));
    const taskId = (await started(page))[0].taskId;
    expect((await storedTasks(page)).find((task: { id: string }) => task.id === taskId)).toMatchObject({ status: 'waiting' });
    await expect(cards(page).getByRole('button')).toHaveText(['Continue']);
    await page.getByRole('button', { name: 'Open full menu' }).click();
    await resume(page);
    await expect.poll(async () => (await started(page)).length).toBe(2);
    expect((await started(page))[1].text).toContain('Current request:\nOpen the calculator\n\n');
    expect(await userMessages(page)).toBe(users);
    await answerHeld(page, 'start_desktop', { ok: result('Calculator is open.', { kind: 'done' }) });
    await expect(dock(page).locator('.dock-answer')).toHaveText('Calculator is open.');
    // Resumed once: the next continue word is a request of its own.
    await page.getByRole('button', { name: 'Open full menu' }).click();
    await type(page, 'continue with the next thing');
    await expect.poll(async () => (await callsOf(page, 'ask')).length).toBe(2);
    expect(await started(page)).toHaveLength(2);
  });
}

test('a picture made for a task whose rest needs the desktop goes straight on to the desktop while control is on', async ({ page }) => {
  const handoff = result('First the picture.', {
    workflow: {
      choices: [],
      next: { tool: 'image', title: 'Picture', benefit: '', tradeoff: '', prompt: 'A cozy coffee shop' },
      after: { tool: 'desktop', title: 'Post it', benefit: 'On X', tradeoff: 'Uses the screen', prompt: 'Post the picture on X' },
    },
  });
  await openConversation(page, {
    list_connections: { ok: [{ ...SLOT, costMode: 'free_account' }] },
    ask: { ok: handoff },
    image_models: { ok: ['imagen-a'] },
    generate_image: { ok: { path: '/home/me/Downloads/Dorv Images/dorv-1.png', dataUrl: PIXEL, cost: '', model: 'imagen-a' } },
    browser_engines: { ok: [] },
  });
  await turnOn(page);
  await type(page, 'Make an image of a cozy coffee shop and post it on X');
  // Posting on X needs a browser, so the browser question comes before the desktop part starts.
  await cards(page).getByRole('button', { name: 'Use the browser already open' }).click();
  await expect.poll(async () => (await started(page)).length).toBe(1);
  const [request] = await started(page);
  expect(request.taskId).toBe(((await callsOf(page, 'ask'))[0] as { taskId: string }).taskId);
  expect(request.text.split('Current request:\n')[1]).toBe(
    'Post the picture on X\nVerified generated image file: /home/me/Downloads/Dorv Images/dorv-1.png. Attach this saved file. ' +
      'Do not take a screenshot and use that picture instead. Do not generate another image. Verify the destination account and post content before committing.' +
      '\n\nUse the browser window already open on this screen. To go to a site, use openurl; it navigates in that window. ' +
      'Do not switch profiles unless the request names one, and do not ask the user to press an Open button.',
  );
  expect(request.browser).toBe('mine');
  const log = await page.evaluate(() => (JSON.parse(localStorage.getItem('dorv.messages') ?? '[]') as { text: string }[]).map((m) => m.text));
  expect(log).toContain('Image generated and saved: /home/me/Downloads/Dorv Images/dorv-1.png');
});

test('a Persian request is asked about the browser and shown its progress in Persian', async ({ page }) => {
  await openConversation(page, { ask: desktopChoice('یک پست در توییتر بگذار'), browser_engines: { ok: ['chrome'] }, start_desktop: { pending: true } });
  await turnOn(page);
  await type(page, 'سلام');
  await page.getByRole('group', { name: 'Ways to help' }).getByRole('button', { name: 'Do it on my screen' }).click();
  await expect(dock(page).locator('.dock-answer')).toHaveText('این کار را در مرورگر خودت انجام بدهم، یا در مرورگر جداگانهٔ Dorv؟');
  await expect(cards(page).getByRole('button')).toHaveText(['همان مرورگر باز', 'مرورگر خود Dorv']);
  await cards(page).getByRole('button', { name: 'مرورگر خود Dorv' }).click();
  await expect.poll(async () => (await started(page)).length).toBe(1);
  const [request] = await started(page);
  expect(request).toMatchObject({ browser: 'chrome', profileId: 'dorv' });
  await emitEvent(page, 'dorv-progress', { taskId: request.taskId, step: 1, phase: 'thinking', text: 'Planning the next step', model: 'm' });
  await expect(dock(page).locator('.task-feedback')).toContainText('1/24 · در حال تعیین قدم بعد');
  // The dock keeps the profile line in English.
  await expect(dock(page).getByRole('button', { name: 'Change browser profile · Chrome · Dorv' })).toBeVisible();
});

for (const theme of ['midnight', 'white']) {
  test(`the switch, the preview, the cards and the approval are used by keyboard and have no serious barrier, in the ${theme} theme`, async ({ page }) => {
    test.setTimeout(120_000); // axe reads the whole page three times
    await openConversation(page, { ask: desktopChoice('Post "hello" on x.com'), browser_engines: { ok: ['edge', 'chrome'] }, start_desktop: { held: true } }, {
      'dorv.settings': JSON.stringify({ theme }),
    });
    await desktopSwitch(page).focus();
    await page.keyboard.press('Space');
    await expect(desktopSwitch(page)).toHaveAttribute('aria-checked', 'true');
    await page.getByText('Screen preview · local only').click();
    await expect(page.getByRole('img', { name: 'Local desktop preview' })).toBeVisible();
    const panel = await seriousViolations(page);

    await startFromChoice(page);
    const mine = cards(page).getByRole('button', { name: "Use Dorv's browser" });
    await mine.focus();
    await page.keyboard.press('Enter');
    await expect(cards(page).getByRole('button')).toHaveText(["Dorv's Edge", "Dorv's Chrome"]);
    const docked = await seriousViolations(page);
    await page.keyboard.press('Tab');
    await expect(cards(page).getByRole('button', { name: "Dorv's Edge" })).toBeFocused();
    await page.keyboard.press('Enter');

    await expect.poll(async () => (await started(page)).length).toBe(1);
    await answerHeld(page, 'start_desktop', { ok: proposalResult((await started(page))[0].taskId, { kind: 'openurl', url: 'https://x.com/compose/post' }) });
    const card = dock(page).getByRole('region', { name: 'Approval' });
    await card.getByText('Action details').click();
    await expect(card.locator('pre')).toHaveText('Open https://x.com/compose/post');
    const approval = withoutFixedStopColour(await seriousViolations(page), theme);
    await card.getByRole('textbox', { name: 'Revise action' }).focus();
    await page.keyboard.press('Tab');
    await expect(card.getByRole('button', { name: 'Approve', exact: true })).toBeFocused();
    expect({ panel, docked, approval }).toEqual({ panel: [], docked: [], approval: [] });
  });
}
