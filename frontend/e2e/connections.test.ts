import type { Page } from '@playwright/test';
import { readFile } from 'node:fs/promises';
import { callsOf, expect, openPreview, openReady, type Reply, slot, STARTUP_REPLIES, storeBeforeLoad, test } from './fixtures';
import { seriousViolations } from './a11y';

// The AI keys screen against the fake shell: each case sets the back-end's answers it needs.

test.use({ viewport: { width: 920, height: 820 } });

const notice = (page: Page) => page.locator('.notice');

const GROQ = slot('groq-0001', 'groq', { nickname: 'Team', quotaGroup: 'shop', models: ['llama-3.3-70b-versatile'] });
const GEMINI = slot('gemini-0002', 'gemini', { ordinal: 2, costMode: 'paid', models: ['gemini-2.5-pro', 'gemini-2.5-flash'], freeModels: [] });
const OPENAI = slot('openai-0003', 'openai', { ordinal: 3, freeModels: [] });
const OPENROUTER = slot('openrouter-0004', 'openrouter', { ordinal: 4, models: ['big/model', 'small/model:free'], freeModels: ['small/model:free'] });

async function openKeys(page: Page, replies: Record<string, Reply> = {}) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, { ...STARTUP_REPLIES, ...replies });
  await page.getByRole('button', { name: 'Connections' }).click();
  await expect(page.getByRole('heading', { name: 'Choose how Dorv uses your AI' })).toBeVisible();
}

const card = (page: Page, title: string) => page.getByRole('article', { name: title });

test.describe('the paste form', () => {
  test('sends the key as pasted, empties the field and shows the new card', async ({ page }) => {
    await openKeys(page, { connect_key: { ok: [GROQ] } });
    const key = page.getByLabel('API KEY');
    const connect = page.getByRole('button', { name: 'Detect and connect' });
    await expect(connect).toBeDisabled();
    await key.fill('  gsk_pasted_with_spaces  ');
    await page.getByLabel('Nickname').fill(' Team ');
    await connect.click();

    // Done, the page turns to the conversation and the companion says which provider it was.
    await expect(page.getByRole('button', { name: 'Conversation', exact: true })).toHaveAttribute('aria-current', 'page');
    await expect(page.locator('.speech-bubble')).toHaveText('groq is connected.');
    expect(await callsOf(page, 'connect_key')).toEqual([{ key: '  gsk_pasted_with_spaces  ', nickname: ' Team ' }]);
    await page.getByRole('button', { name: 'Connections' }).click();
    await expect(card(page, 'Team · #1')).toContainText('gro_…0001 · 1 models');
    await expect(key).toHaveValue('');
    await expect(page.getByLabel('Nickname')).toHaveValue('');
  });

  test('a key that does not connect is explained, and the field stays empty', async ({ page }) => {
    await openKeys(page, { connect_key: { err: 'This key is already connected.' } });
    await page.getByLabel('API KEY').fill('gsk_again');
    await page.getByLabel('API KEY').press('Enter');

    await expect(notice(page)).toContainText(
      'I could not continue. Review the details below; if it repeats, export safe diagnostics from Connections.',
    );
    await expect(notice(page)).toContainText('Details: This key is already connected.');
    await expect(page.locator('.speech-bubble')).toHaveText('That key did not connect.');
    await expect(page.getByLabel('API KEY')).toHaveValue('');
    await expect(page.getByRole('button', { name: 'Detect and connect' })).toBeDisabled();
  });

  test('a key typed but not sent is still in the field after a switch of tabs', async ({ page }) => {
    await openKeys(page);
    await page.getByLabel('API KEY').fill('gsk_half_typed');
    await page.getByLabel('Nickname').fill('later');
    await page.getByRole('tab', { name: 'Tools & accounts' }).click();
    await page.getByRole('tab', { name: 'AI keys' }).click();
    await expect(page.getByLabel('API KEY')).toHaveValue('gsk_half_typed');
    await expect(page.getByLabel('Nickname')).toHaveValue('later');
    // Never mirrored into the markup.
    expect(await page.evaluate(() => document.documentElement.outerHTML.includes('gsk_half_typed'))).toBe(false);
  });
});

// The key field and its button are in view whenever the screen opens, however tall the window and
// wherever the column was left: a click aimed at the button lands on it every time.
test.describe('the screen opens with the paste form in view', () => {
  // Whether the control lies wholly inside the column's visible part and the window.
  const inView = (page: Page, name: string) =>
    page.evaluate((name) => {
      const control = [...document.querySelectorAll('main.content input, main.content button')].find(
        (element) => element.getAttribute('id') === name || element.textContent?.trim() === name,
      );
      const column = document.querySelector('main.content');
      if (!control || !column) return false;
      const box = control.getBoundingClientRect();
      const area = column.getBoundingClientRect();
      return box.height > 0 && box.top >= Math.max(area.top, 0) && box.bottom <= Math.min(area.bottom, innerHeight);
    }, name);
  const openings = [
    {
      how: 'from the conversation',
      open: async (page: Page) => {
        await page.getByRole('button', { name: 'Conversation', exact: true }).click();
        await page.getByRole('button', { name: 'Connections' }).click();
      },
    },
    {
      how: 'from the other sub-tab, with the column left at its end',
      open: async (page: Page) => {
        await page.locator('main.content').evaluate((column) => column.scrollTo({ top: column.scrollHeight, behavior: 'instant' }));
        await page.getByRole('tab', { name: 'Tools & accounts' }).click();
        await expect(page.getByRole('heading', { name: 'Tools & accounts.' })).toBeVisible();
        await page.getByRole('tab', { name: 'AI keys' }).click();
      },
    },
  ];
  for (const height of [820, 700]) {
    for (const { how, open } of openings) {
      test(`a window ${height} px tall, opened ${how}`, async ({ page }) => {
        await page.setViewportSize({ width: 920, height });
        await openKeys(page, { tool_availability: { ok: [] } });
        await open(page);
        await expect(page.getByRole('heading', { name: 'Choose how Dorv uses your AI' })).toBeAttached();
        await expect.poll(() => inView(page, 'api-key')).toBe(true);
        await expect.poll(() => inView(page, 'Detect and connect')).toBe(true);
      });
    }
  }
});

test.describe('what the conversation is told', () => {
  const storedMessages = (page: Page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem('dorv.messages') ?? '[]') as { role: string; text: string }[]);
  const cases = [
    {
      what: 'the last answer asked for a key',
      before: [
        { id: 'm1', role: 'user', text: 'Write a haiku' },
        { id: 'm2', role: 'assistant', text: 'Connect an AI key first.' },
      ],
      said: "groq is connected. I'll continue what you asked.",
      // The waiting request goes again at once, so the companion is already thinking about it.
      bubble: 'Thinking…',
      resent: 'Write a haiku',
    },
    {
      what: 'the last answer was about something else',
      before: [
        { id: 'm1', role: 'user', text: 'Write a haiku' },
        { id: 'm2', role: 'assistant', text: 'Autumn wind, and then…' },
      ],
      said: 'groq is connected. Paste another key if you want, or tell me what to do.',
      bubble: 'groq is connected.',
      resent: null,
    },
  ];
  for (const { what, before, said, bubble, resent } of cases) {
    test(`after a connect when ${what}`, async ({ page }) => {
      await storeBeforeLoad(page, { 'dorv.messages': JSON.stringify(before) });
      await openKeys(page, { connect_key: { ok: [GROQ] }, ask: { pending: true } });
      await page.getByLabel('API KEY').fill('gsk_new');
      await page.getByLabel('API KEY').press('Enter');
      await expect(page.locator('.speech-bubble')).toHaveText(bubble);
      // The request is sent again without a second echo of the user's words.
      await expect.poll(() => storedMessages(page)).toEqual([...before, { id: expect.any(String), role: 'assistant', text: said }]);
      const asked = (await callsOf(page, 'ask')) as { text: string }[];
      expect(asked.map((call) => call.text)).toEqual(resent === null ? [] : [resent]);
    });
  }

  test('a failed connect adds its explanation to the conversation', async ({ page }) => {
    await openKeys(page, { connect_key: { err: 'OAuth tokens are not API keys.' } });
    await page.getByLabel('API KEY').fill('ya29.token');
    await page.getByLabel('API KEY').press('Enter');
    await expect(notice(page)).toContainText('Details: OAuth tokens are not API keys.');
    const [message] = await storedMessages(page);
    expect(message.role).toBe('assistant');
    expect(message.text).toBe(await notice(page).innerText());
    expect(JSON.stringify(await storedMessages(page))).not.toContain('ya29.token');
  });
});

test.describe('connection cards', () => {
  const four = { list_connections: { ok: [GROQ, GEMINI, OPENAI, OPENROUTER] } };

  test('only Gemini and Groq cards ask for the account billing', async ({ page }) => {
    await openKeys(page, four);
    await expect(page.locator('.connection')).toHaveCount(4);
    await expect(page.getByText('Your connections')).toBeVisible();
    const billing = page.locator('select[aria-label^="Billing mode "]');
    expect(await billing.evaluateAll((all) => all.map((select) => select.getAttribute('aria-label')))).toEqual([
      'Billing mode groq-0001',
      'Billing mode gemini-0002',
    ]);
    await expect(page.getByLabel('Billing mode gemini-0002')).toHaveValue('paid');
    // Every card has its quota group; a card without a nickname is titled by its provider.
    await expect(page.locator('input[aria-label^="Quota group "]')).toHaveCount(4);
    await expect(card(page, 'openai · #3')).toBeVisible();
    await expect(card(page, 'openai · #3').locator('.connection-avatar')).toHaveText('O');
  });

  test('a new billing mode is sent with the stored quota group', async ({ page }) => {
    const paid = { ...GROQ, costMode: 'paid' };
    await openKeys(page, { ...four, configure_connection: { ok: [paid, GEMINI, OPENAI, OPENROUTER] } });
    await page.getByLabel('Billing mode groq-0001').selectOption('free_account');
    await expect(page.getByLabel('Billing mode groq-0001')).toHaveValue('paid'); // the answer's list
    expect(await callsOf(page, 'configure_connection')).toEqual([{ id: 'groq-0001', costMode: 'free_account', quotaGroup: 'shop' }]);
  });

  test('the quota group is sent when it was changed, untrimmed, and not when it was not', async ({ page }) => {
    await openKeys(page, { ...four, configure_connection: { ok: [GROQ, GEMINI, OPENAI, OPENROUTER] } });
    const groq = card(page, 'Team · #1');
    await groq.getByText('Shared quota group · optional').click();
    const field = page.getByLabel('Quota group groq-0001');
    await expect(field).toHaveValue('shop');
    await field.focus();
    await field.blur();
    expect(await callsOf(page, 'configure_connection')).toEqual([]);

    await field.fill('');
    await field.blur();
    const gemini = card(page, 'gemini · #2');
    await gemini.getByText('Shared quota group · optional').click();
    await page.getByLabel('Quota group gemini-0002').fill(' studio ');
    await page.getByLabel('Quota group gemini-0002').blur();
    await expect.poll(() => callsOf(page, 'configure_connection')).toEqual([
      { id: 'groq-0001', costMode: 'unknown', quotaGroup: '' },
      { id: 'gemini-0002', costMode: 'paid', quotaGroup: ' studio ' },
    ]);
  });

  test('shows the next eligible attempt only while the cool-down lasts', async ({ page }) => {
    const later = Date.now() + 3_600_000;
    await openKeys(page, {
      list_connections: { ok: [{ ...GROQ, retryAt: later, status: 'cooling' }, { ...OPENAI, retryAt: Date.now() - 60_000 }] },
    });
    await expect(card(page, 'Team · #1')).toContainText('Next eligible attempt: ');
    await expect(card(page, 'Team · #1').locator('.badge')).toHaveText('cooling');
    await expect(card(page, 'openai · #3')).not.toContainText('Next eligible attempt');
  });

  test('Recheck replaces the list and says what a recheck does not prove; a failure says why', async ({ page }) => {
    await openKeys(page, { ...four, recheck_connection: { ok: [{ ...GROQ, models: ['a', 'b', 'c'] }] } });
    await card(page, 'Team · #1').getByRole('button', { name: 'Recheck' }).click();
    await expect(notice(page)).toHaveText('Connection refreshed. Model access still needs a chat test.');
    await expect(page.locator('.connection')).toHaveCount(1);
    await expect(card(page, 'Team · #1')).toContainText('gro_…0001 · 3 models');
    expect(await callsOf(page, 'recheck_connection')).toEqual([{ id: 'groq-0001' }]);
  });

  test('a failed recheck shows the back-end sentence and keeps the list', async ({ page }) => {
    await openKeys(page, { ...four, recheck_connection: { err: 'Stop the running task first' } });
    await card(page, 'openai · #3').getByRole('button', { name: 'Recheck' }).click();
    await expect(notice(page)).toHaveText('Stop the running task first');
    await expect(page.locator('.connection')).toHaveCount(4);
  });

  test('Remove takes the card away at once and leaves the empty state', async ({ page }) => {
    await openKeys(page, { list_connections: { ok: [GROQ] }, remove_connection: { ok: [] } });
    await card(page, 'Team · #1').getByRole('button', { name: 'Remove connection' }).click();
    await expect(page.getByText('Room for your first connection.')).toBeVisible();
    expect(await callsOf(page, 'remove_connection')).toEqual([{ id: 'groq-0001' }]);
  });

  test('a failed remove shows its sentence', async ({ page }) => {
    await openKeys(page, { list_connections: { ok: [GROQ] }, remove_connection: { err: 'Unknown connection' } });
    await card(page, 'Team · #1').getByRole('button', { name: 'Remove connection' }).click();
    await expect(notice(page)).toHaveText('Unknown connection');
    await expect(card(page, 'Team · #1')).toBeVisible();
  });
});

test.describe('test chat', () => {
  test('in free-only mode a connection without free models sends nothing', async ({ page }) => {
    await openKeys(page, { get_routing_policy: { ok: { mode: 'free_only' } }, list_connections: { ok: [OPENAI, GEMINI] } });
    for (const title of ['openai · #3', 'gemini · #2']) {
      await card(page, title).getByRole('button', { name: 'Test chat · API usage' }).click();
      await expect(notice(page)).toHaveText(
        'No eligible text model in this spending mode. Confirm API account billing or explicitly allow paid APIs in Connections.',
      );
      await page.getByRole('button', { name: 'Dismiss notice' }).click();
    }
    expect(await callsOf(page, 'ask')).toEqual([]);
  });

  test('sends one small diagnostic request to a free model and shows the answer', async ({ page }) => {
    await openKeys(page, {
      get_routing_policy: { ok: { mode: 'free_only' } },
      list_connections: { ok: [OPENROUTER] },
      ask: { ok: { kind: 'answer', text: 'Hello!', workflow: null, proposal: null } },
    });
    await card(page, 'openrouter · #4').getByRole('button', { name: 'Test chat · API usage' }).click();
    await expect(notice(page)).toHaveText('small/model:free: Hello!');
    const [sent] = (await callsOf(page, 'ask')) as Record<string, unknown>[];
    expect(sent).toEqual({
      taskId: expect.any(String),
      text: 'Reply briefly with a greeting. No actions.',
      connectionId: 'openrouter-0004',
      model: 'small/model:free',
      screen: false,
      attachment: null,
      history: [],
      project: false,
      autoRoute: false,
      diagnostic: true,
    });
    // The list is read again afterwards.
    await expect.poll(async () => (await callsOf(page, 'list_connections')).length).toBe(2);
  });
});

test.describe('the spending mode and the diagnostics', () => {
  test('a new mode stops what runs first, then is stored', async ({ page }) => {
    await openKeys(page, { set_routing_policy: { ok: { mode: 'quality' } } });
    const mode = page.getByLabel('AI spending mode');
    await expect(mode).toHaveValue('balanced');
    await mode.selectOption('quality');
    await expect(mode).toHaveValue('quality');
    const order = (await callsOf(page, 'set_routing_policy')).length;
    expect(order).toBe(1);
    const names = (await page.evaluate(() => (window as unknown as { __shellCalls: { cmd: string }[] }).__shellCalls)).map((c) => c.cmd);
    expect(names.lastIndexOf('stop_all')).toBeLessThan(names.lastIndexOf('set_routing_policy'));
    expect(names.lastIndexOf('stop_all')).toBeGreaterThan(-1);
    expect(await callsOf(page, 'set_routing_policy')).toEqual([{ policy: { mode: 'quality' } }]);
  });

  test('a refused mode is told, and the old mode stays chosen', async ({ page }) => {
    await openKeys(page, { set_routing_policy: { err: 'State unavailable' } });
    await page.getByLabel('AI spending mode').selectOption('free_only');
    await expect(notice(page)).toHaveText('State unavailable');
    await expect(page.getByLabel('AI spending mode')).toHaveValue('balanced');
    await expect(page.getByLabel('AI spending mode')).toBeEnabled();
  });

  test('the safe report is shown and downloads as Dorv-Diagnostics.json', async ({ page }) => {
    const report = JSON.stringify({ version: '0.10.19', connections: [] }, null, 2);
    await openKeys(page, { diagnostic_report: { ok: report } });
    await expect(page.getByLabel('Safe diagnostic report')).toHaveCount(0);
    await page.getByRole('button', { name: 'Show safe diagnostics' }).click();
    await expect(page.getByLabel('Safe diagnostic report')).toHaveValue(report);
    const downloading = page.waitForEvent('download');
    await page.getByRole('button', { name: 'Download report' }).click();
    const download = await downloading;
    expect(download.suggestedFilename()).toBe('Dorv-Diagnostics.json');
    expect(await readFile(await download.path(), 'utf8')).toBe(report);
  });

  test('a failed report is told and nothing is shown', async ({ page }) => {
    await openKeys(page, { diagnostic_report: { err: 'State unavailable' } });
    await page.getByRole('button', { name: 'Show safe diagnostics' }).click();
    await expect(notice(page)).toHaveText('State unavailable');
    await expect(page.getByLabel('Safe diagnostic report')).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Show safe diagnostics' })).toBeEnabled();
  });
});

test('in the browser preview the mode and the diagnostics are off, and a key is refused', async ({ page }) => {
  await openPreview(page);
  await page.getByRole('button', { name: 'Connections' }).click();
  await expect(page.getByLabel('AI spending mode')).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Show safe diagnostics' })).toBeDisabled();
  await expect(page.getByText('Room for your first connection.')).toBeVisible();
  await page.getByLabel('API KEY').fill('sk-preview');
  await page.getByRole('button', { name: 'Detect and connect' }).click();
  await expect(notice(page)).toContainText(
    'Details: Real API keys are accepted only in the installed desktop app. This preview never stores keys.',
  );
});

test.describe('barriers', () => {
  for (const theme of ['sage', 'white', 'midnight']) {
    test(`the AI keys screen has no serious barrier in the ${theme} theme`, async ({ page }) => {
      test.setTimeout(90_000);
      await storeBeforeLoad(page, { 'dorv.settings': JSON.stringify({ theme }) });
      await openKeys(page, {
        list_connections: { ok: [{ ...GROQ, retryAt: Date.now() + 600_000 }, OPENAI] },
        diagnostic_report: { ok: '{"version":"0.10.19"}' },
      });
      await page.getByRole('button', { name: 'Show safe diagnostics' }).click();
      await card(page, 'Team · #1').getByText('Shared quota group · optional').click();
      const serious = (await seriousViolations(page, 'main')).map((violation) => ({ rule: violation.rule, nodes: violation.nodes.map((node) => node.target) }));
      expect(serious).toEqual([]);
    });
  }

  test('a key is connected from the keyboard alone', async ({ page }) => {
    await openKeys(page, { connect_key: { ok: [GROQ] } });
    await page.getByRole('button', { name: 'Connections' }).focus();
    // Through the sub-tabs and the routing card to the key field.
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      if (await page.getByLabel('API KEY').evaluate((field) => field === document.activeElement)) break;
    }
    await expect(page.getByLabel('API KEY')).toBeFocused();
    await page.keyboard.type('gsk_from_the_keyboard');
    await page.keyboard.press('Tab');
    await expect(page.getByLabel('Nickname')).toBeFocused();
    await page.keyboard.type('Keys');
    await page.keyboard.press('Tab');
    await expect(page.getByRole('button', { name: 'Detect and connect' })).toBeFocused();
    await page.keyboard.press('Enter');
    await expect.poll(() => callsOf(page, 'connect_key')).toEqual([{ key: 'gsk_from_the_keyboard', nickname: 'Keys' }]);
  });
});
