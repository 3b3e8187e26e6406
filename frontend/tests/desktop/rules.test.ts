import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../../src/state/stored-state';
import { actionPreview } from '../../src/request/history';
import {
  browserChoices,
  desktopContext,
  desktopGoal,
  desktopRequestText,
  onlyEngineChoice,
  ownBrowserChoices,
  profileFor,
  profileLine,
  progressLine,
  switchFace,
  visionModel,
  type Engine,
} from '../../src/request/desktop-rules';
import { BROWSER_GOALS } from '../../src/request/desktop-texts';
import type { Action, ProgressPayload } from '../../src/shell/types';

const message = (role: ChatMessage['role'], text: string): ChatMessage => ({ id: `${role}-${text}`, role, text });

describe('the browser cards offered', () => {
  it.each([
    { engines: [] as Engine[], first: ['mine'], own: [] },
    { engines: ['edge'] as Engine[], first: ['mine', 'dorv'], own: ['dorv-edge'] },
    { engines: ['chrome'] as Engine[], first: ['mine', 'dorv'], own: ['dorv-chrome'] },
    { engines: ['edge', 'chrome'] as Engine[], first: ['mine', 'dorv'], own: ['dorv-edge', 'dorv-chrome'] },
  ])('with engines $engines', ({ engines, first, own }) => {
    expect(browserChoices(false, engines).map((card) => card.id)).toEqual(first);
    expect(ownBrowserChoices(false, engines).map((card) => card.id)).toEqual(own);
  });

  it('reads each card in the language of the request', () => {
    expect(browserChoices(false, ['edge'])).toEqual([
      { id: 'mine', browser: 'home', name: 'Use the browser already open', email: 'The window already on the same screen as Dorv' },
      { id: 'dorv', browser: 'home', name: "Use Dorv's browser", email: 'A separate browser you sign in to once' },
    ]);
    expect(ownBrowserChoices(true, ['edge', 'chrome']).map((card) => card.name)).toEqual(['اجِ Dorv', 'کرومِ Dorv']);
    expect(ownBrowserChoices(true, ['chrome'])[0].email).toBe('پنجرهٔ جدا روی همان صفحهٔ Dorv باز میشود');
  });

  it.each([
    { engines: ['edge'] as Engine[], choice: 'dorv-edge' },
    { engines: ['chrome'] as Engine[], choice: 'dorv-chrome' },
    // Without an engine the own browser is never offered; should it be asked for, Chrome is tried.
    { engines: [] as Engine[], choice: 'dorv-chrome' },
  ])('one engine $engines is applied without asking again', ({ engines, choice }) => {
    expect(onlyEngineChoice(engines)).toBe(choice);
  });
});

describe('the profile a choice opens and its line', () => {
  it.each([
    { choice: 'mine' as const, line: null },
    { choice: null, line: null },
    { choice: 'dorv-chrome' as const, line: 'Change browser profile · Chrome · Dorv' },
    { choice: 'dorv-edge' as const, line: 'Change browser profile · Edge · Dorv' },
  ])('$choice', ({ choice, line }) => {
    const profile = profileFor(choice);
    expect(profile && profileLine(profile, false)).toBe(line);
  });

  it('adds the e-mail when there is one, and reads in Persian under the flag', () => {
    const profile = { browser: 'edge' as const, id: 'dorv' as const, name: 'Dorv' as const, email: 'me@example.org' };
    expect(profileLine(profile, false)).toBe('Change browser profile · Edge · Dorv · me@example.org');
    expect(profileLine(profile, true)).toBe('عوض کردن پروفایل · Edge · Dorv · me@example.org');
  });
});

describe('the text a desktop task starts with', () => {
  it.each([
    { choice: 'mine' as const, goal: BROWSER_GOALS.mine },
    { choice: 'dorv-edge' as const, goal: BROWSER_GOALS.own },
    { choice: 'dorv-chrome' as const, goal: BROWSER_GOALS.own },
    { choice: null, goal: BROWSER_GOALS.none },
  ])('names the browser for $choice', ({ choice, goal }) => {
    expect(desktopGoal('Post hello on X', choice)).toBe(`Post hello on X\n\n${goal}`);
  });

  it('cuts the earlier context to 900 characters and each recent message to 700, keeping the last six', () => {
    const messages = Array.from({ length: 8 }, (_, i) => message(i % 2 ? 'assistant' : 'user', i === 7 ? '😀'.repeat(701) : `m${i}`));
    const context = desktopContext(`${'é'.repeat(900)}beyond`, messages);
    const [earlier, conversation] = context.split('\n\n');
    expect(earlier).toBe(`Context from earlier conversations. Use it only if it helps, and do not repeat it back:\n${'é'.repeat(900)}`);
    expect(conversation.split('\n')).toEqual([
      'This conversation so far (if a post or message was drafted here, use that exact text unless the request changes it):',
      'user: m2',
      'assistant: m3',
      'user: m4',
      'assistant: m5',
      'user: m6',
      // Cut by characters, so no emoji is split in half.
      `assistant: ${'😀'.repeat(700)}`,
    ]);
  });

  it.each([
    { name: 'neither', earlier: ' \n', messages: [], context: '' },
    { name: 'only earlier conversations', earlier: 'likes tea', messages: [], context: 'Context from earlier conversations. Use it only if it helps, and do not repeat it back:\nlikes tea' },
    {
      name: 'only this conversation',
      earlier: '',
      messages: [message('user', 'draft a post')],
      context: 'This conversation so far (if a post or message was drafted here, use that exact text unless the request changes it):\nuser: draft a post',
    },
  ])('with $name', ({ earlier, messages, context }) => {
    expect(desktopContext(earlier, messages)).toBe(context);
  });

  it('puts the context before the goal under "Current request:", and sends the goal alone without one', () => {
    expect(desktopRequestText('the goal', 'the context')).toBe('the context\n\nCurrent request:\nthe goal');
    expect(desktopRequestText('the goal', '')).toBe('the goal');
  });
});

describe('the vision model a task runs on', () => {
  it.each([
    { name: 'the chosen model sees', vision: ['gemini-2.5-flash', 'gemini-2.5-pro'], chosen: 'gemini-2.5-pro', model: 'gemini-2.5-pro' },
    { name: 'the chosen model is blind', vision: ['gemini-2.5-pro', 'gemini-2.5-flash'], chosen: 'gemma-3', model: 'gemini-2.5-flash' },
    { name: 'no model sees', vision: [], chosen: 'gpt-4o', model: '' },
  ])('$name', ({ vision, chosen, model }) => {
    expect(visionModel(vision, chosen)).toBe(model);
  });
});

describe('the progress line', () => {
  const event = (phase: ProgressPayload['phase'], text: string, step = 3): ProgressPayload => ({ taskId: 't', step, phase, text, model: 'm' });
  it.each([
    { progress: event('observing', 'Checking the desktop', 0), persian: false, line: '0/24 · Checking the desktop' },
    { progress: event('acting', 'Click Send'), persian: false, line: '3/24 · Click Send' },
    { progress: event('observing', 'Checking the desktop'), persian: true, line: '3/24 · در حال بررسی دسکتاپ' },
    { progress: event('thinking', 'Planning the next step'), persian: true, line: '3/24 · در حال تعیین قدم بعد' },
    { progress: event('approval', 'Click Send'), persian: true, line: '3/24 · منتظر تأیید تو' },
    // What the agent does is its own summary, in whatever language the model wrote it.
    { progress: event('acting', 'Click Send'), persian: true, line: '3/24 · Click Send' },
  ])('$line', ({ progress, persian, line }) => {
    expect(progressLine(progress, persian)).toBe(line);
  });
});

describe('the desktop control switch', () => {
  const idle = { enabled: false, switching: false, busy: false, working: false, proposalWaits: false };
  it.each([
    { name: 'off', state: idle, face: { label: 'Desktop control off', className: 'desktop-control', checked: false, disabled: false } },
    { name: 'on', state: { ...idle, enabled: true }, face: { label: 'Desktop control on', className: 'desktop-control armed', checked: true, disabled: false } },
    {
      name: 'working',
      state: { ...idle, enabled: true, busy: true, working: true },
      face: { label: 'Working on your desktop', className: 'desktop-control working', checked: true, disabled: false },
    },
    {
      name: 'waiting for an approval',
      state: { ...idle, enabled: true, working: true, proposalWaits: true },
      face: { label: 'Desktop · waiting for you', className: 'desktop-control working', checked: true, disabled: false },
    },
    { name: 'switching', state: { ...idle, switching: true }, face: { label: 'Desktop control off', className: 'desktop-control', checked: false, disabled: true } },
    { name: 'off while a request runs', state: { ...idle, busy: true }, face: { label: 'Desktop control off', className: 'desktop-control', checked: false, disabled: true } },
    // Control can always be taken back, also while a request runs.
    { name: 'on while a request runs', state: { ...idle, enabled: true, busy: true }, face: { label: 'Desktop control on', className: 'desktop-control armed', checked: true, disabled: false } },
    {
      name: 'switching during a task',
      state: { ...idle, enabled: true, switching: true, working: true },
      face: { label: 'Working on your desktop', className: 'desktop-control working', checked: true, disabled: false },
    },
  ])('$name', ({ state, face }) => {
    expect(switchFace(state)).toEqual(face);
  });
});

describe('how a proposed action reads on the approval card', () => {
  it.each([
    { action: { kind: 'savetext', name: 'notes.txt', content: 'line one\nline two' }, text: 'Save NEW file in Downloads: notes.txt\nline one\nline two' },
    { action: { kind: 'type', text: 'hello there' }, text: 'Type: hello there' },
    { action: { kind: 'click', x: 500, y: 250 }, text: 'Click at (500, 250)' },
    { action: { kind: 'key', key: 'ENTER' }, text: 'Press ENTER' },
    { action: { kind: 'hotkey', key: 'CTRL+L' }, text: 'Press CTRL+L' },
    { action: { kind: 'openapp', app: 'notepad' }, text: 'Open notepad' },
    { action: { kind: 'openurl', url: 'https://x.com/compose/post' }, text: 'Open https://x.com/compose/post' },
    { action: { kind: 'wait', milliseconds: 1500 }, text: 'Wait 1500 ms' },
    { action: { kind: 'scroll', amount: -3 }, text: 'Scroll -3' },
    { action: { kind: 'project', name: 'bakery', files: [{ path: 'index.html', content: '' }, { path: 'style.css', content: '' }] }, text: 'bakery · 2 files' },
  ])('$action.kind', ({ action, text }) => {
    expect(actionPreview(action as Action)).toBe(text);
  });
});
