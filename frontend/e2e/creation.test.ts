import type { Page } from '@playwright/test';
import { slotFixture } from '../tests/slot-fixture';
import { answerHeld, callsOf, expect, openPreview, openReady, STARTUP_REPLIES, storeBeforeLoad, test, type Reply } from './fixtures';

test.use({ viewport: { width: 920, height: 820 } });
// Long texts are typed into several measured fields; a loaded machine needs more than the default time.
test.describe.configure({ timeout: 60_000 });

const BOT = { id: 'acc-1', service: 'telegram', username: 'shop_bot', botId: 42 };
const SECOND = { id: 'acc-2', service: 'bale', username: 'bale_bot', botId: 43 };
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==';
const IMAGE = { path: '/home/me/Downloads/Dorv Images/dorv-1.png', dataUrl: PIXEL, cost: 0.04, model: 'imagen-a' };
const GEMINI = { ...slotFixture('gemini-1', 'gemini'), nickname: 'Studio', models: ['gemini-2.0-flash', 'gemini-1.5-pro'] };

async function openCreation(page: Page, replies: Record<string, Reply> = {}) {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  await openReady(page, { ...STARTUP_REPLIES, list_connections: { ok: [GEMINI] }, social_accounts: { ok: [BOT] }, ...replies });
  await reachCreationTools(page);
}

// As a user gets there: Your day, its Results tab, then the toggle.
async function reachCreationTools(page: Page) {
  await page.getByRole('button', { name: 'Your day', exact: true }).click();
  await page.getByRole('tab', { name: 'Results' }).click();
  await page.getByRole('button', { name: 'Advanced creation tools' }).click();
  await expect(page.getByRole('heading', { name: 'Advanced creation tools.' })).toBeVisible();
}

const notice = (page: Page) => page.locator('.creation-tools .studio-notice');
const build = (page: Page) => page.getByRole('button', { name: 'Build independent bot package' });
const storedResults = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('dorv.results') ?? '[]'));

test('the token field is empty at once, also when connecting fails; a connected bot becomes the selection', async ({ page }) => {
  await openCreation(page, { connect_social: { err: 'Token did not identify a bot' } });
  await page.getByRole('button', { name: 'Bot setup' }).click();
  const token = page.getByRole('textbox', { name: 'Bot token' });
  await token.fill('123456:ABCDEFGHIJKLMNOPQRSTUVWXYZ');
  await page.getByRole('button', { name: 'Connect bot' }).click();
  await expect(token).toHaveValue('');
  await expect(notice(page)).toHaveText('Token did not identify a bot');
  expect(await callsOf(page, 'connect_social')).toEqual([{ service: 'telegram', token: '123456:ABCDEFGHIJKLMNOPQRSTUVWXYZ' }]);
  await expect(page.getByRole('button', { name: 'Connect bot' })).toBeDisabled();
});

test('connecting a second bot selects it; disconnecting selects the first that is left', async ({ page }) => {
  await openCreation(page, { connect_social: { ok: [BOT, SECOND] }, disconnect_social: { ok: [BOT] } });
  await page.getByRole('button', { name: 'Bot setup' }).click();
  const setupBot = page.getByRole('combobox', { name: 'Setup bot' });
  await expect(setupBot).toHaveValue('acc-1');
  await page.getByRole('combobox', { name: 'Bot service' }).selectOption('bale');
  await page.getByRole('textbox', { name: 'Bot token' }).fill('  987654:abcdefghijklmnopqrstuvwxyz  ');
  await page.getByRole('button', { name: 'Connect bot' }).click();
  await expect(notice(page)).toHaveText('Bot identity verified and token stored securely.');
  await expect(setupBot).toHaveValue('acc-2');
  await page.getByRole('button', { name: 'Disconnect this bot' }).click();
  await expect(notice(page)).toHaveText('Local connection removed. The bot and deployed workers are unchanged.');
  await expect(setupBot).toHaveValue('acc-1');
  expect(await callsOf(page, 'disconnect_social')).toEqual([{ id: 'acc-2' }]);
});

test('the owner id and the reply engine decide whether the package can be built', async ({ page }) => {
  await openCreation(page, {
    discover_bot_chats: { ok: [{ id: -100, type: 'group', name: 'Shop group' }, { id: 5551234, type: 'private', name: 'Sara' }] },
    export_bot: { ok: '/home/me/Downloads/Dorv-Bot-1a2b3c4d\nPackage created; NOT deployed or running.' },
  });
  await page.getByRole('button', { name: 'Bot setup' }).click();
  const owner = page.getByRole('textbox', { name: 'Bot owner ID' });
  await expect(build(page)).toBeDisabled();
  await owner.fill('12a');
  await expect(build(page)).toBeDisabled();
  await owner.fill('18446744073709551616');
  await expect(build(page)).toBeDisabled();
  await expect(page.getByText('Bot owner ID is not a Telegram or Bale user ID')).toBeVisible();

  await page.getByRole('button', { name: 'Find chats' }).click();
  await expect(notice(page)).toHaveText('Choose your own private chat below.');
  await expect(page.getByRole('button', { name: 'Shop group · -100' })).toHaveCount(0);
  await page.getByRole('button', { name: 'Sara · 5551234' }).click();
  await expect(owner).toHaveValue('5551234');
  await expect(build(page)).toBeEnabled();

  await page.getByRole('combobox', { name: 'Bot reply engine' }).selectOption('gemini');
  await expect(build(page)).toBeDisabled();
  const suggestions = await page.locator('#worker-models option').evaluateAll((options) => options.map((option) => (option as HTMLOptionElement).value));
  expect(suggestions).toEqual(['gemini-2.0-flash', 'gemini-1.5-pro']);
  await page.getByRole('combobox', { name: 'Worker AI model' }).fill('gemini-2.0-flash');
  await build(page).click();
  await expect(notice(page)).toHaveText('/home/me/Downloads/Dorv-Bot-1a2b3c4d\nPackage created; NOT deployed or running.');
  expect(await callsOf(page, 'export_bot')).toEqual([
    {
      id: 'acc-1',
      config: {
        name: '',
        knowledge: '',
        welcome: 'Hello! How can I help?',
        handoff: 'Please contact the business support team for more information.',
        ownerId: '5551234',
        target: '',
        post: '',
        dailyUtc: '',
        aiProvider: 'gemini',
        aiModel: 'gemini-2.0-flash',
        allowPaid: false,
      },
    },
  ]);
});

// Each text of the package at its edge, counted in characters (code points): a Persian letter is two
// bytes, "😀" two UTF-16 units, and each is one character. The field takes its limit and not one more,
// and what it takes, the package is built with.
const EDGES = [
  { label: 'Bot name', key: 'name', fits: 'ش'.repeat(64), more: 'ش' },
  { label: 'Business knowledge', key: 'knowledge', fits: 'ش'.repeat(20_000), more: 'a' },
  { label: 'Welcome message', key: 'welcome', fits: '😀'.repeat(2000), more: '😀' },
  { label: 'Human support contact / unknown-answer response', key: 'handoff', fits: 'م'.repeat(2000), more: 'ی' },
  { label: 'Daily approved text · optional; repeats unchanged', key: 'post', fits: '😀'.repeat(4096), more: 'a' },
];

for (const edge of EDGES) {
  test(`${edge.label} takes its limit in characters, and the package is built with it`, async ({ page }) => {
    await openCreation(page, { export_bot: { ok: 'built' } });
    await page.getByRole('button', { name: 'Bot setup' }).click();
    await page.getByRole('textbox', { name: 'Bot owner ID' }).fill('7');
    const field = page.getByRole('textbox', { name: edge.label, exact: true });
    await field.fill(edge.fits + edge.more);
    await expect(field).toHaveValue(edge.fits);
    // The counter under the field counts to the same limit.
    await expect(page.locator(`#${await field.getAttribute('aria-describedby')}`)).toHaveText('0 characters left');
    await expect(page.locator('.package-problem')).toHaveCount(0);
    await build(page).click();
    await expect(notice(page)).toHaveText('built');
    const [call] = (await callsOf(page, 'export_bot')) as { config: Record<string, unknown> }[];
    expect(call.config[edge.key]).toBe(edge.fits);
  });
}

test('the description takes 512 characters', async ({ page }) => {
  await openCreation(page);
  await page.getByRole('button', { name: 'Bot setup' }).click();
  const field = page.getByRole('textbox', { name: 'Bot description' });
  await field.fill('😀'.repeat(513));
  await expect(field).toHaveValue('😀'.repeat(512));
});

test('a post typed in the publish card is the daily text: 4,096 characters in both', async ({ page }) => {
  await openCreation(page, { export_bot: { ok: 'built' } });
  await page.getByRole('button', { name: 'Publish', exact: true }).click();
  await page.getByRole('textbox', { name: 'Post text' }).fill('پ'.repeat(4097));
  await expect(page.getByRole('textbox', { name: 'Post text' })).toHaveValue('پ'.repeat(4096));
  await page.getByRole('button', { name: 'Bot setup' }).click();
  await expect(page.getByRole('textbox', { name: 'Daily approved text · optional; repeats unchanged' })).toHaveValue('پ'.repeat(4096));
  await page.getByRole('textbox', { name: 'Bot owner ID' }).fill('7');
  await expect(build(page)).toBeEnabled();
  await expect(page.locator('.package-problem')).toHaveCount(0);
});

test("an image's warning is not carried to the bot card; a run's notice stays to its answer", async ({ page }) => {
  await openCreation(page, { image_models: { err: 'This key cannot list image models' }, discover_bot_chats: { held: true } });
  await page.getByRole('combobox', { name: 'Image connection' }).selectOption({ label: 'Studio · #1' });
  await page.getByRole('button', { name: 'Find image models' }).click();
  await expect(notice(page)).toHaveText('This key cannot list image models');
  await page.getByRole('button', { name: 'Bot setup' }).click();
  await expect(notice(page)).toHaveCount(0);
  await page.getByRole('button', { name: 'Find chats' }).click();
  await expect(notice(page)).toHaveText('Working…');
  await page.getByRole('button', { name: 'Publish', exact: true }).click();
  await expect(notice(page)).toHaveText('Working…');
  await answerHeld(page, 'discover_bot_chats', { ok: [] });
  await expect(notice(page)).toHaveText('Choose your own private chat below.');
});

test('an image made here goes into a post: attaching lowers the limit, the longer text stays, and the publish is confirmed', async ({ page }) => {
  await openCreation(page, {
    image_models: { ok: ['imagen-a', 'imagen-b'] },
    generate_image: { ok: IMAGE },
    social_publish: { ok: { chatId: -1001, confirmed: true, messageId: 77 } },
  });
  await expect(page.getByRole('button', { name: 'Find image models' })).toBeDisabled();
  await page.getByRole('combobox', { name: 'Image connection' }).selectOption({ label: 'Studio · #1' });
  await page.getByRole('button', { name: 'Find image models' }).click();
  await expect(notice(page)).toHaveText('2 image models found. A listed model still needs generation access.');
  await expect(page.getByRole('combobox', { name: 'Image model' })).toHaveValue('imagen-a');
  await page.getByRole('textbox', { name: 'Image prompt' }).fill('   ');
  await expect(page.getByRole('button', { name: 'Generate and save image' })).toBeDisabled();
  await page.getByRole('textbox', { name: 'Image prompt' }).fill('A cozy coffee shop');
  await page.getByRole('button', { name: 'Generate and save image' }).click();
  await expect(notice(page)).toHaveText(`Image generated and saved: ${IMAGE.path}`);
  await expect(page.getByRole('img', { name: 'Generated image' })).toHaveAttribute('src', PIXEL);
  await expect(page.getByText('Reported request cost: $0.04')).toBeVisible();
  expect(await callsOf(page, 'generate_image')).toEqual([{ connectionId: 'gemini-1', model: 'imagen-a', prompt: 'A cozy coffee shop' }]);

  await page.getByRole('button', { name: 'Publish', exact: true }).click();
  const text = page.getByRole('textbox', { name: 'Post text' });
  await text.fill('b'.repeat(2000));
  await page.getByRole('button', { name: 'Image', exact: true }).click();
  await page.getByRole('button', { name: 'Use in a post' }).click();
  await expect(page.getByRole('checkbox', { name: 'Attach the generated image' })).toBeChecked();
  await expect(page.getByRole('img', { name: 'Post image preview' })).toBeVisible();
  await expect(text).toHaveValue('b'.repeat(2000));
  // Like a field's own length limit: the longer text stays, and nothing more is taken.
  await text.press('End');
  await page.keyboard.type('c');
  await expect(text).toHaveValue('b'.repeat(2000));
  await expect(page.getByText('976 characters over the limit of 1,024')).toBeVisible();
  await text.fill('Fresh bread today');
  await page.getByRole('textbox', { name: 'Publishing target' }).fill('@myshop');
  await page.getByRole('button', { name: 'Publish this post now' }).click();
  await expect(notice(page)).toHaveText('Published. Message #77 · destination -1001');
  expect(await callsOf(page, 'social_publish')).toEqual([{ id: 'acc-1', target: '@myshop', text: 'Fresh bread today', imagePath: IMAGE.path }]);
  await expect.poll(async () => (await storedResults(page)).map((entry: { title: string; summary: string }) => [entry.title, entry.summary])).toEqual([
    ['Creation tool receipt', '2 image models found. A listed model still needs generation access.'],
    ['Creation tool receipt', `Image generated and saved: ${IMAGE.path}`],
    ['Creation tool receipt', '{"chatId":-1001,"confirmed":true,"messageId":77}'],
  ]);
});

test('an answer that is not a confirmed publish is shown as indented JSON, and a text post sends no image', async ({ page }) => {
  const report = { canDelete: false, canPost: true, id: -1001, status: 'administrator', title: 'My shop', type: 'channel' };
  await openCreation(page, { check_social_target: { ok: report }, social_publish: { ok: { confirmed: true, messageId: 5 } } });
  await page.getByRole('button', { name: 'Bot setup' }).click();
  await page.getByRole('textbox', { name: 'Bot target' }).fill('@myshop');
  await page.getByRole('button', { name: 'Check target and bot permissions' }).click();
  await expect(notice(page)).toHaveText(JSON.stringify(report, null, 2));
  await page.getByRole('button', { name: 'Publish', exact: true }).click();
  await expect(page.getByRole('checkbox', { name: 'Attach the generated image' })).toBeDisabled();
  await expect(page.getByRole('textbox', { name: 'Publishing target' })).toHaveValue('@myshop');
  await page.getByRole('textbox', { name: 'Post text' }).fill('Open until six');
  await page.getByRole('button', { name: 'Publish this post now' }).click();
  // Without a chat id it is not the confirmed form.
  await expect(notice(page)).toHaveText(JSON.stringify({ confirmed: true, messageId: 5 }, null, 2));
  expect(await callsOf(page, 'social_publish')).toEqual([{ id: 'acc-1', target: '@myshop', text: 'Open until six', imagePath: null }]);
});

test('a bot way to help opens the creation tools on the bot card with its draft; its receipts carry its title', async ({ page }) => {
  await storeBeforeLoad(page, { 'dorv.welcomed': 'yes' });
  const draft = { name: 'Nan Bakery', knowledge: 'Open 8-18. Sourdough 4€.', welcome: 'Salam!', target: '@nanbakery', post: 'Fresh bread at 8', dailyUtc: '07:30' };
  await openReady(page, {
    ...STARTUP_REPLIES,
    list_connections: { ok: [GEMINI] },
    social_accounts: { ok: [BOT] },
    ask: {
      ok: {
        workflow: {
          choices: [{ tool: 'bot', title: 'Set up the shop bot', benefit: 'Answers customers', tradeoff: 'Needs hosting', prompt: 'A support bot for Nan Bakery', draft }],
          next: null,
          after: null,
        },
        kind: 'answer',
        text: 'I prepared a bot set-up.',
        proposal: null,
      },
    },
    configure_bot: { ok: 'Telegram profile updated.' },
  });
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  const box = page.locator('.composer').getByRole('textbox', { name: 'Message Dorv' });
  await box.fill('Help me set up a bot for my bakery');
  await box.press('Enter');
  await page.getByRole('group', { name: 'Ways to help' }).getByRole('button', { name: 'Set up the shop bot' }).click();

  await expect(page.getByRole('heading', { name: 'Advanced creation tools.' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Hide advanced tools' })).toBeVisible();
  const task = page.getByRole('region', { name: 'Selected task' });
  await expect(task).toContainText('Set up the shop bot');
  await expect(task).toContainText('A support bot for Nan Bakery');
  await expect(page.getByRole('button', { name: 'Bot setup' })).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByRole('textbox', { name: 'Bot name' })).toHaveValue('Nan Bakery');
  await expect(page.getByRole('textbox', { name: 'Business knowledge' })).toHaveValue('Open 8-18. Sourdough 4€.');
  await expect(page.getByRole('textbox', { name: 'Welcome message' })).toHaveValue('Salam!');
  // What the draft lacks keeps its default.
  await expect(page.getByRole('textbox', { name: 'Human support contact / unknown-answer response' })).toHaveValue(
    'Please contact the business support team for more information.',
  );
  await expect(page.getByRole('textbox', { name: 'Bot target' })).toHaveValue('@nanbakery');
  await expect(page.getByRole('textbox', { name: 'Daily approved text · optional; repeats unchanged' })).toHaveValue('Fresh bread at 8');
  await expect(page.getByRole('textbox', { name: 'Daily UTC time' })).toHaveValue('07:30');

  await page.getByRole('button', { name: 'Apply Telegram name, description and commands' }).click();
  await expect(notice(page)).toHaveText('Telegram profile updated.');
  await expect.poll(() => storedResults(page)).toEqual([
    expect.objectContaining({ title: 'Set up the shop bot', summary: 'Telegram profile updated.', createdAt: expect.any(Number) }),
  ]);
  await page.getByRole('button', { name: 'Conversation', exact: true }).click();
  await expect(page.getByRole('log', { name: 'Conversation' }).locator('.message').last()).toContainText('Telegram profile updated.');
});

test('the preview says so and lets nothing run', async ({ page }) => {
  await openPreview(page);
  await reachCreationTools(page);
  await expect(page.getByText('Preview only. Connections and generation require the installed app; do not paste real tokens here.')).toBeVisible();
  await page.getByRole('button', { name: 'Bot setup' }).click();
  await expect(page.getByRole('textbox', { name: 'Bot token' })).toBeDisabled();
});
