import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { COMMAND_NAMES } from '../src/shell/command-names';
import { createFakeShell, type FakeShell } from './fake-shell';

// commands.json beside the back-end's command table lists every command's name and argument keys with
// their kinds; a test of the back-end keeps it equal to the table the program reads. Checking the
// page against it means a renamed command or key on either side fails here instead of failing in
// the user's hands.
const frontend = path.resolve(__dirname, '..');
const listed: Record<string, Record<string, string>> = JSON.parse(
  readFileSync(path.join(frontend, '..', 'src', 'app', 'commands.json'), 'utf8'),
);

interface Row {
  keys: Map<string, string>;
}

const table = new Map<string, Row>(
  Object.entries(listed).map(([name, keys]) => [name, { keys: new Map(Object.entries(keys)) }]),
);

// Keys of these kinds may be left out; every other key must be sent.
const OPTIONAL_KINDS = new Set(['OptionalString', 'OptionalBool', 'OptionalNumber', 'OptionalRecord']);

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const file = path.join(folder, name);
    if (statSync(file).isDirectory()) return sourceFiles(file);
    return /\.tsx?$/.test(name) ? [file] : [];
  });
}

describe('the command names the page calls', () => {
  it('reads a table with rows in it', () => {
    expect(table.get('resize_panel')?.keys).toEqual(
      new Map([
        ['open', 'Bool'],
        ['chat', 'Bool'],
        ['height', 'OptionalNumber'],
      ]),
    );
  });

  it('are each a row of the back-end command table', () => {
    const missing = COMMAND_NAMES.filter((name) => !table.has(name));
    expect(missing).toEqual([]);
  });

  it('are the only names any page source sends', () => {
    const sent = new Set<string>();
    for (const file of sourceFiles(path.join(frontend, 'src'))) {
      const text = readFileSync(file, 'utf8');
      for (const match of text.matchAll(/\b(?:invoke|command)(?:<[^>()]*>)?\(\s*['"`]([\w:.]+)['"`]/g)) sent.add(match[1]);
    }
    const unknown = [...sent].filter((name) => !name.startsWith('shell:') && !(COMMAND_NAMES as readonly string[]).includes(name));
    expect(unknown).toEqual([]);
    expect(sent.size).toBeGreaterThan(0);
  });
});

describe('the typed wrappers', () => {
  let fake: FakeShell;
  let commands: typeof import('../src/shell/commands');

  beforeAll(async () => {
    fake = createFakeShell(Object.fromEntries(COMMAND_NAMES.map((name) => [name, () => null])));
    vi.resetModules();
    window.__DORV_SHELL__ = fake.shell;
    commands = await import('../src/shell/commands');
  });

  afterEach(() => {
    fake.calls.length = 0;
  });

  const slotId = 'c1';
  const calls: [string, (c: typeof import('../src/shell/commands')) => Promise<unknown>][] = [
    ['list_connections', (c) => c.listConnections()],
    ['connect_key', (c) => c.connectKey('AIza-key', 'Work')],
    ['remove_connection', (c) => c.removeConnection(slotId)],
    ['recheck_connection', (c) => c.recheckConnection(slotId)],
    ['configure_connection', (c) => c.configureConnection(slotId, 'paid', 'team')],
    ['get_routing_policy', (c) => c.getRoutingPolicy()],
    ['set_routing_policy', (c) => c.setRoutingPolicy({ mode: 'balanced' })],
    ['routing_preview', (c) => c.routingPreview('hello', false)],
    ['diagnostic_report', (c) => c.diagnosticReport()],
    ['ask', (c) => c.ask({ taskId: 't', text: 'hi', connectionId: slotId, model: 'm' })],
    ['approve_action', (c) => c.approveAction({ id: 'p1' })],
    ['start_desktop', (c) => c.startDesktop({ taskId: 't', text: 'go', connectionId: slotId, model: 'auto', browser: 'chrome', profileId: 'dorv' })],
    ['continue_desktop', (c) => c.continueDesktop('p1')],
    ['desktop_options', (c) => c.desktopOptions(slotId)],
    ['desktop_preview', (c) => c.desktopPreview()],
    ['set_desktop_enabled', (c) => c.setDesktopEnabled(true)],
    ['browser_engines', (c) => c.browserEngines()],
    ['stop_all', (c) => c.stopAll()],
    ['exit_app', (c) => c.exitApp()],
    ['forget_page_storage', (c) => c.forgetPageStorage()],
    ['stop_shortcut_available', (c) => c.stopShortcutAvailable()],
    ['resize_panel', (c) => c.resizePanel(false, true, 98)],
    ['remember_look', (c) => c.rememberLook({ theme: 'white', background: '#faf9f6', reducedMotion: false, mood: 'idle', caption: 'Just here' })],
    ['app_release', (c) => c.appRelease()],
    ['app_open_update', (c) => c.appOpenUpdate()],
    ['app_open_link', (c) => c.appOpenLink('https://example.invalid/')],
    ['autostart_get', (c) => c.autostartGet()],
    ['autostart_set', (c) => c.autostartSet(true)],
    ['cursor_position', (c) => c.cursorPosition()],
    ['read_dropped_file', (c) => c.readDroppedFile()],
    ['get_memory', (c) => c.getMemory()],
    ['save_memory', (c) => c.saveMemory('likes tea', true)],
    ['chat_load', (c) => c.chatLoad('thread-1')],
    ['chat_save', (c) => c.chatSave('thread-1', 'Title', [{ role: 'user', text: 'hi' }])],
    ['chat_delete', (c) => c.chatDelete('thread-1')],
    ['account_start', (c) => c.accountStart()],
    ['account_poll', (c) => c.accountPoll('code')],
    ['account_disconnect', (c) => c.accountDisconnect()],
    ['account_status', (c) => c.accountStatus()],
    ['tool_availability', (c) => c.toolAvailability()],
    ['run_workbench', (c) => c.runWorkbench({ kind: 'github', operation: 'status', reviewed: true })],
    ['image_models', (c) => c.imageModels(slotId)],
    ['generate_image', (c) => c.generateImage(slotId, 'img', 'a cat', 't')],
    ['social_accounts', (c) => c.socialAccounts()],
    ['connect_social', (c) => c.connectSocial('telegram', 'token')],
    ['disconnect_social', (c) => c.disconnectSocial('a1')],
    ['open_setup_link', (c) => c.openSetupLink('telegram')],
    ['configure_bot', (c) => c.configureBot('a1', 'Bot', 'About')],
    ['set_bot_photo', (c) => c.setBotPhoto('a1', '/tmp/x.png')],
    ['discover_bot_chats', (c) => c.discoverBotChats('a1')],
    ['check_social_target', (c) => c.checkSocialTarget('a1', '@chan')],
    ['export_bot', (c) => c.exportBot('a1', {})],
    ['social_publish', (c) => c.socialPublish('a1', '@chan', 'hello', '/tmp/x.png')],
  ];

  it('cover every listed command', () => {
    expect(calls.map(([name]) => name).sort()).toEqual([...COMMAND_NAMES].sort());
  });

  it.each(calls)('%s sends only keys the table decodes, and every key it requires', async (name, call) => {
    await call(commands);
    expect(fake.calls.map((sent) => sent.cmd)).toEqual([name]);
    const sent = fake.calls[0].args as Record<string, unknown>;
    const keys = table.get(name)!.keys;
    expect(Object.keys(sent).filter((key) => !keys.has(key))).toEqual([]);
    const required = [...keys].filter(([, kind]) => !OPTIONAL_KINDS.has(kind)).map(([key]) => key);
    expect(required.filter((key) => !(key in sent))).toEqual([]);
  });
});

