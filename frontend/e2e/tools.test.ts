import type { Page } from '@playwright/test';
import { slotFixture } from '../tests/slot-fixture';
import { answerHeld, callsOf, expect, openPreview, openReady, STARTUP_REPLIES, storeBeforeLoad, test, type Reply } from './fixtures';

test.use({ viewport: { width: 920, height: 820 } });
// Long texts are typed into several measured fields; a loaded machine needs more than the default time.
test.describe.configure({ timeout: 60_000 });

const AVAILABLE = [
  { name: 'PowerShell', installed: true, loginNeeded: false },
  { name: 'Cursor', installed: false, loginNeeded: false },
  { name: 'Git', installed: true, loginNeeded: false },
  { name: 'GitHub CLI', installed: false, loginNeeded: true },
];

async function openTools(page: Page, replies: Record<string, Reply> = {}) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, { ...STARTUP_REPLIES, tool_availability: { ok: AVAILABLE }, ...replies });
  await page.getByRole('button', { name: 'Connections', exact: true }).click();
  await page.getByRole('tab', { name: 'Tools & accounts' }).click();
  await expect(page.getByRole('heading', { name: 'Tools & accounts.' })).toBeVisible();
}

const script = (page: Page) => page.getByRole('textbox', { name: 'PowerShell script' });
const runScript = (page: Page) => page.getByRole('button', { name: 'Run reviewed script' });
const log = (page: Page) => page.getByRole('log', { name: 'Conversation' });
const storedResults = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('dorv.results') ?? '[]'));

test('the readiness line lists each tool as the back-end found it', async ({ page }) => {
  await openTools(page);
  await expect(page.getByRole('list', { name: 'Installed tools' }).getByRole('listitem')).toHaveText([
    'PowerShell: Available',
    'Cursor: Not found',
    'Git: Available',
    'GitHub CLI: Not found',
  ]);
});

test('entries of the availability answer that are not tools are skipped, and the rest of the panel keeps working', async ({ page }) => {
  await openTools(page, { tool_availability: { ok: [null, AVAILABLE[0], 7, { name: { text: 'Cursor' }, installed: 'yes' }, AVAILABLE[2]] } });
  await expect(page.getByRole('list', { name: 'Installed tools' }).getByRole('listitem')).toHaveText(['PowerShell: Available', 'Git: Available']);
  await expect(page.getByRole('alert')).toHaveCount(0);
  await expect(page.getByRole('complementary', { name: 'Companion' })).toBeVisible();
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  await expect(page.locator('.composer textarea')).toBeVisible();
});

test('an availability failure says so and the screen still works', async ({ page }) => {
  await openTools(page, { tool_availability: { err: 'Tool worker failed' } });
  await expect(page.getByRole('status').filter({ hasText: 'Tool availability could not be checked. Try reopening this panel.' })).toBeVisible();
  await expect(page.getByRole('list', { name: 'Installed tools' }).getByRole('listitem')).toHaveCount(0);
});

test('the script is counted in UTF-8 bytes: a blank script or one over 10,000 bytes cannot run', async ({ page }) => {
  await openTools(page, { run_workbench: { ok: { summary: 'Process exited successfully; inspect its output and files.', output: 'hi', exitCode: 0 } } });
  await script(page).fill('     ');
  await expect(runScript(page)).toBeDisabled();

  // 5,000 two-byte letters are exactly the limit.
  await script(page).fill('é'.repeat(5000));
  await expect(page.getByText('0 bytes left')).toBeVisible();
  await expect(runScript(page)).toBeEnabled();
  await script(page).fill('é'.repeat(5000) + 'a');
  await expect(page.getByText('1 byte over the limit of 10,000')).toBeVisible();
  await expect(runScript(page)).toBeDisabled();

  // The area takes 10,000 characters and no more.
  await script(page).fill('a'.repeat(10_001));
  await expect(script(page)).toHaveValue('a'.repeat(10_000));
  await expect(runScript(page)).toBeEnabled();
  await script(page).fill('Get-ChildItem');
  await runScript(page).click();
  await expect(page.getByRole('region', { name: 'Tool output' })).toHaveText('hi');
  expect(await callsOf(page, 'run_workbench')).toEqual([
    {
      request: { kind: 'powershell', operation: '', script: 'Get-ChildItem', profile: '', url: '', cwd: '', message: '', reviewed: true },
    },
  ]);
});

test('a commit message is counted in bytes: 1,000 bytes commit, 1,001 bytes do not', async ({ page }) => {
  await openTools(page, { run_workbench: { ok: { summary: 'Process exited successfully; inspect its output and files.', output: '', exitCode: 0 } } });
  await page.getByRole('button', { name: 'GitHub', exact: true }).click();
  const message = page.getByRole('textbox', { name: 'Commit message' });
  const commit = page.getByRole('button', { name: 'Commit staged changes' });
  await expect(commit).toBeDisabled();
  await message.fill('ش'.repeat(500));
  await expect(commit).toBeEnabled();
  await message.fill('ش'.repeat(500) + '!');
  await expect(commit).toBeDisabled();
  await expect(page.getByText('1 byte over the limit of 1,000')).toBeVisible();
  await message.fill('ش'.repeat(499) + '!!');
  await page.getByRole('textbox', { name: 'Project folder' }).fill('/home/me/site');
  await commit.click();
  await expect(page.getByRole('status').filter({ hasText: 'Process exited successfully' })).toBeVisible();
  expect(await callsOf(page, 'run_workbench')).toEqual([
    {
      request: { kind: 'github', operation: 'commit', script: '', profile: '', url: '', cwd: '/home/me/site', message: 'ش'.repeat(499) + '!!', reviewed: true },
    },
  ]);
});

test('a failed run is a notice and a "Tool failed" receipt in the conversation and the results', async ({ page }) => {
  await openTools(page, { run_workbench: { err: 'Use a nonempty script under 10,000 bytes.' } });
  await script(page).fill('exit 1');
  await runScript(page).click();
  await expect(page.getByRole('status').filter({ hasText: 'Use a nonempty script under 10,000 bytes.' })).toBeVisible();
  await expect.poll(() => storedResults(page)).toEqual([
    expect.objectContaining({ title: 'Tool receipt', summary: 'Tool failed: Use a nonempty script under 10,000 bytes.', createdAt: expect.any(Number) }),
  ]);
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  await expect(log(page)).toContainText('Tool failed: Use a nonempty script under 10,000 bytes.');
});

test('while a run goes, the buttons wait and Stop asks the back-end to stop', async ({ page }) => {
  await openTools(page, { run_workbench: { held: true } });
  await script(page).fill('Start-Sleep 100');
  await runScript(page).click();
  await expect(page.getByRole('status').filter({ hasText: 'Working on your request…' })).toBeVisible();
  await expect(runScript(page)).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Cursor', exact: true })).toBeDisabled();
  await page.getByRole('button', { name: 'Stop', exact: true }).first().click();
  await expect.poll(async () => (await callsOf(page, 'stop_all')).length).toBeGreaterThan(0);
  await answerHeld(page, 'run_workbench', { err: 'Command stopped or exceeded 120 seconds. Inspect the project: changes already made are not rolled back.' });
  await expect(runScript(page)).toBeEnabled();
});

// A way to help that the model offered, answered as the conversation's first reply.
function offering(choice: Record<string, unknown>): Reply {
  return {
    ok: {
      workflow: { choices: [{ benefit: 'Quick', tradeoff: 'Runs locally', ...choice }], next: null, after: null },
      kind: 'answer',
      text: 'Here is a way to do it.',
      proposal: null,
    },
  };
}

async function chooseFromChat(page: Page, title: string) {
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  const box = page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
  await box.fill('Tidy my project folder');
  await box.press('Enter');
  await page.getByRole('group', { name: 'Ways to help' }).getByRole('button', { name: title }).click();
}

test('a PowerShell way to help opens the tools screen with its script; a Git answer without exit code lets the chat continue', async ({ page }) => {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, {
    ...STARTUP_REPLIES,
    list_connections: { ok: [slotFixture('slot-1', 'groq')] },
    tool_availability: { ok: AVAILABLE },
    ask: offering({ tool: 'powershell', title: 'List the files', prompt: 'List the project files', script: 'Get-ChildItem -Recurse' }),
    run_workbench: { ok: { summary: 'Opened a terminal for GitHub sign-in.', output: '' } },
  });
  await chooseFromChat(page, 'List the files');

  await expect(page.getByRole('heading', { name: 'Tools & accounts.' })).toBeVisible();
  await expect(script(page)).toHaveValue('Get-ChildItem -Recurse');
  const card = page.getByRole('region', { name: 'Tool request' });
  await expect(card).toContainText('List the files');
  await expect(card).toContainText('List the project files');
  await expect(page.getByRole('button', { name: 'PowerShell', exact: true })).toHaveAttribute('aria-pressed', 'true');

  await page.getByRole('button', { name: 'GitHub', exact: true }).click();
  await page.getByRole('button', { name: 'Sign in with GitHub CLI' }).click();
  await expect.poll(() => storedResults(page)).toEqual([
    expect.objectContaining({ title: 'List the files', summary: 'Opened a terminal for GitHub sign-in.', createdAt: expect.any(Number) }),
  ]);
  await page.getByRole('button', { name: 'Continue this request in chat' }).click();
  await expect(page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' })).toHaveValue(
    'List the project files\nPrevious tool receipt (context only): Opened a terminal for GitHub sign-in.\nContinue the remaining goal. Do not repeat completed actions. Ask only for missing details.',
  );
  await expect(log(page)).toContainText('Opened a terminal for GitHub sign-in.');
  expect(await callsOf(page, 'ask')).toHaveLength(1);
});

// The first 8,000 characters are handed over, counted as code points (an emoji is one), and no more
// than one earlier message of a request holds: 12,000 bytes of UTF-8 with the opening's 23. What the
// conversation shows as shared is what the next request carries.
const INSPECT = 'Inspect it first: command output can contain private data. It is not sent automatically.';
for (const { what, output, shared, note } of [
  { what: '8,000 characters, all of it', output: 'x'.repeat(8000), shared: 'x'.repeat(8000), note: INSPECT },
  {
    what: '8,001 characters, all but the last',
    output: 'x'.repeat(7999) + 'yz',
    shared: 'x'.repeat(7999) + 'y',
    note: `${INSPECT} It is longer than one shared message holds: only its first 8,000 characters are shared.`,
  },
  {
    what: '8,001 emoji, as many as one request carries whole',
    output: '😀'.repeat(8001),
    shared: '😀'.repeat(2994),
    note: `${INSPECT} It is longer than one shared message holds: only its first 2,994 characters are shared.`,
  },
]) {
  test(`a run that failed with an exit code does not offer to continue; sharing output of ${what}`, async ({ page }) => {
    await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
    await openReady(page, {
      ...STARTUP_REPLIES,
      list_connections: { ok: [slotFixture('slot-1', 'groq')] },
      tool_availability: { ok: AVAILABLE },
      ask: offering({ tool: 'github', title: 'Check the repository', prompt: 'Check the repository state' }),
      run_workbench: { ok: { summary: 'Process failed with exit code 128.', output, exitCode: 128 } },
    });
    await chooseFromChat(page, 'Check the repository');
    await page.getByRole('button', { name: 'Read status' }).click();
    await expect(page.getByRole('region', { name: 'Tool output' })).toHaveText(output);
    await expect(page.getByRole('button', { name: 'Continue this request in chat' })).toHaveCount(0);
    await expect(page.getByText(note, { exact: true })).toBeVisible();
    await page.getByRole('button', { name: 'Share this output with the AI' }).click();
    await expect.poll(async () => (await storedResults(page)).map((entry: { summary: string }) => entry.summary)).toEqual([
      'Process failed with exit code 128.',
      `Output shared by user:\n${shared}`,
    ]);

    // The conversation shows what was shared, and the next request carries exactly that.
    await page.getByRole('button', { name: 'Conversation', exact: true }).click();
    const lastMessage = log(page).locator('.message').last().locator('[dir="auto"]');
    await expect.poll(() => lastMessage.evaluate((element) => element.textContent)).toBe(`Output shared by user:\n${shared}`);
    const shown = await lastMessage.evaluate((element) => element.textContent);
    const box = page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
    await box.fill('What does the output say?');
    await box.press('Enter');
    await expect.poll(async () => (await callsOf(page, 'ask')).length).toBe(2);
    const [, next] = (await callsOf(page, 'ask')) as { history: { role: string; text: string }[] }[];
    expect(next.history.at(-1)).toEqual({ role: 'assistant', text: shown });
  });
}

test('the preview says so and runs nothing', async ({ page }) => {
  await openPreview(page);
  await page.getByRole('button', { name: 'Connections', exact: true }).click();
  await page.getByRole('tab', { name: 'Tools & accounts' }).click();
  await expect(page.getByText('Preview only. Native tools and sign-in require the installed Windows app.')).toBeVisible();
  await script(page).fill('Get-Date');
  await expect(runScript(page)).toBeDisabled();
});
