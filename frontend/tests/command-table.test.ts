import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { KINDS, pageText, readContract } from '../../tools/command_contract.mjs';
import { COMMAND_NAMES } from '../src/shell/command-names';
import { createFakeShell, type FakeShell } from './fake-shell';

// src/app/commands.json is the one list of the back-end's commands: the build writes the C++ table
// from it, and tools/command_contract.mjs writes the page's names and argument types from it. These
// tests hold the page to it: a renamed command or key, or a value of the wrong kind, fails here
// instead of failing in the user's hands.
const frontend = path.resolve(__dirname, '..');
const contractFile = path.join(frontend, '..', 'src', 'app', 'commands.json');
const rows = readContract(readFileSync(contractFile, 'utf8'), contractFile);
const table = new Map(rows.map((row) => [row.name, new Map(row.arguments.map(({ key, kind }) => [key, kind]))]));

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const file = path.join(folder, name);
    if (statSync(file).isDirectory()) return sourceFiles(file);
    return /\.tsx?$/.test(name) ? [file] : [];
  });
}

/** The back-end commands the page's sources name in a call. */
function sentNames(): Set<string> {
  const sent = new Set<string>();
  for (const file of sourceFiles(path.join(frontend, 'src'))) {
    const text = readFileSync(file, 'utf8');
    for (const match of text.matchAll(/\b(?:invoke|command|awaitedCommand)(?:<.*?>)?\(\s*['"`]([\w:.]+)['"`]/g)) sent.add(match[1]);
  }
  return new Set([...sent].filter((name) => !name.startsWith('shell:')));
}

describe('the page\'s command file', () => {
  it('is what commands.json makes of it (`npm run commands` rewrites it)', () => {
    const written = readFileSync(path.join(frontend, 'src', 'shell', 'command-names.ts'), 'utf8');
    expect(written).toBe(pageText(rows));
    expect(COMMAND_NAMES).toEqual(rows.map((row) => row.name));
  });

  it('types each key by its kind', () => {
    expect(pageText(readContract('{"resize_panel": {"route": "Inline", "arguments": {"open": "Bool", "height": "OptionalNumber", "look": "Record"}}}'))).toContain(
      '  resize_panel: {\n    open: boolean;\n    height?: number | null;\n    look: object;\n  };',
    );
  });

  const faults: [string, string, RegExp][] = [
    ['out of order', '{"b": {"route": "Inline"}, "a": {"route": "Inline"}}', /`a`: out of order/],
    ['an unknown route', '{"a": {"route": "Later"}}', /`a`: the route must be one of/],
    ['an unknown kind', '{"a": {"route": "Inline", "arguments": {"on": "Boolean"}}}', /`a`: the key `on` has no known kind/],
    ['an unknown field', '{"a": {"route": "Inline", "body": "b"}}', /`a`: unknown field `body`/],
    ['an unknown implicit argument', '{"a": {"route": "Inline", "implicit": ["screen"]}}', /`a`: implicit is a list/],
    ['an implicit argument twice', '{"a": {"route": "Inline", "implicit": ["state", "state"]}}', /named twice/],
    ['a name that is no name', '{"A-b": {"route": "Inline"}}', /`A-b`: a name is/],
  ];
  it.each(faults)('refuses a row with %s', (_what, text, message) => {
    expect(() => readContract(text, 'test.json')).toThrow(message);
  });
});

describe('docs/commands.md', () => {
  it('names every command of the file', () => {
    const text = readFileSync(path.join(frontend, '..', 'docs', 'commands.md'), 'utf8');
    expect(rows.map((row) => row.name).filter((name) => !text.includes(`\`${name}\``))).toEqual([]);
    expect(text).toContain(`All ${rows.length} commands`);
  });
});

describe('the command names the page calls', () => {
  it('are each a row of the back-end command table', () => {
    const sent = sentNames();
    expect([...sent].filter((name) => !table.has(name))).toEqual([]);
    expect(sent.size).toBeGreaterThan(0);
  });
});

// tsc holds every wrapper to the types written from commands.json; the fixture's marked lines are
// the calls it must refuse, and it must let every other line through.
describe('the type check of a command call', () => {
  it('refuses exactly the calls with a wrong kind, a missing or extra key or an unknown name', () => {
    const fixture = path.join(frontend, 'tests', 'contract-fixture', 'wrong-kinds.ts');
    const config = ts.getParsedCommandLineOfConfigFile(path.join(frontend, 'tsconfig.json'), {}, {
      ...ts.sys,
      onUnRecoverableConfigFileDiagnostic: (diagnostic) => {
        throw new Error(ts.flattenDiagnosticMessageText(diagnostic.messageText, '\n'));
      },
    })!;
    const program = ts.createProgram([fixture], config.options);
    const source = program.getSourceFile(fixture)!;
    const refused = new Set(
      ts
        .getPreEmitDiagnostics(program)
        .filter((diagnostic) => diagnostic.file === source)
        .map((diagnostic) => source.getLineAndCharacterOfPosition(diagnostic.start!).line + 1),
    );
    const marked = readFileSync(fixture, 'utf8')
      .split('\n')
      .flatMap((line, index) => (line.endsWith('// refused') ? [index + 1] : []));
    expect(marked.length).toBeGreaterThan(5);
    expect([...refused].sort((a, b) => a - b)).toEqual(marked);
  }, 300_000);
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
    ['forget_page_storage', (c) => c.forgetPageStorage({ 'dorv.messages': '[]' })],
    ['held_page_storage', (c) => c.heldPageStorage()],
    ['page_storage_written_back', (c) => c.pageStorageWrittenBack()],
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

  it('cover every command the page calls', () => {
    expect(calls.map(([name]) => name).sort()).toEqual([...sentNames()].sort());
  });

  it.each(calls)('%s sends only keys the table decodes, each of its kind, and every key it requires', async (name, call) => {
    await call(commands);
    expect(fake.calls.map((sent) => sent.cmd)).toEqual([name]);
    const sent = fake.calls[0].args as Record<string, unknown>;
    const keys = table.get(name)!;
    expect(Object.keys(sent).filter((key) => !keys.has(key))).toEqual([]);
    for (const [key, kind] of keys) {
      const { type, optional } = KINDS[kind as keyof typeof KINDS];
      if (!(key in sent) || (sent[key] === null && optional)) {
        expect(optional, `${key} is required`).toBe(true);
        continue;
      }
      if (type !== 'unknown') expect(typeof sent[key], key).toBe(type);
    }
  });
});

