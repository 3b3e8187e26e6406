import { describe, expect, it } from 'vitest';
import { continueCard } from '../../src/request/desktop-rules';
import { CONTROL_OFF, STARTING } from '../../src/request/desktop-texts';
import {
  HANDOFF_LIMIT,
  IDLE_REQUEST,
  MAX_HANDOFFS,
  NEED_KEY,
  NEED_MODEL,
  NEEDS_REVIEW,
  PREVIEW_NOTICE,
  PROJECT_EXPIRED,
  transition,
  type Effect,
  type Event,
  type RequestState,
} from '../../src/request/machine';
import { friendlyTaskError, stoppedText } from '../../src/rules';
import { cancelActive } from '../../src/state/day-records';
import type { Method, ProgressPayload } from '../../src/shell/types';
import type { DayTask } from '../../src/state/stored-state';
import { answer, busyAsking, flow, proposal, world } from './machine-fixture';

// The request machine's steps as tables: a state and an event in, the next state and what the page
// must do out.

const method = (tool: Method['tool'], prompt = 'next step'): Method => ({ tool, title: tool, benefit: '', tradeoff: '', prompt, draft: {} });
const onDesktop: RequestState = { ...busyAsking, phase: 'desktop', desktopTaskId: 't1', progress: STARTING, desktop: { ...IDLE_REQUEST.desktop, enabled: true } };

const kinds = (effects: Effect[]) => effects.map((effect) => effect.kind);
const said = (effects: Effect[]) =>
  effects.flatMap((effect) => (effect.kind === 'message' ? [`${effect.role}: ${effect.text}`] : []));
const bubbles = (effects: Effect[]) => effects.flatMap((effect) => (effect.kind === 'bubble' ? [effect.text] : []));
const runs = (effects: Effect[]) => effects.flatMap((effect) => (effect.kind === 'run' ? [effect.step.kind] : []));

describe("a send's opening checks", () => {
  it.each([
    { name: 'blank text', text: '  ', state: IDLE_REQUEST, world, accepted: false, said: [], runs: [] },
    { name: 'while busy', text: 'hi', state: busyAsking, world, accepted: false, said: [], runs: [] },
    { name: 'while a file is on its way', text: 'hi', state: IDLE_REQUEST, world: { ...world, receiving: true }, accepted: false, said: [], runs: [] },
    { name: 'in the preview', text: 'hi', state: IDLE_REQUEST, world: { ...world, native: false }, accepted: true, said: [], runs: [] },
    {
      name: 'without any key',
      text: 'hi',
      state: IDLE_REQUEST,
      world: { ...world, connections: 0, connectionChosen: false },
      accepted: true,
      said: ['user: hi', `assistant: ${NEED_KEY}`],
      runs: [],
    },
    {
      name: 'routing off and no model',
      text: 'hi',
      state: IDLE_REQUEST,
      world: { ...world, autoRoute: false, model: '' },
      accepted: true,
      said: ['user: hi', `assistant: ${NEED_MODEL}`],
      runs: [],
    },
    {
      name: 'routing off and no connection selected',
      text: 'hi',
      state: IDLE_REQUEST,
      world: { ...world, autoRoute: false, connectionChosen: false },
      accepted: true,
      said: ['user: hi', `assistant: ${NEED_MODEL}`],
      runs: [],
    },
    {
      // The only key cools down after a 429, so none is "ready" to select; the router answers for it.
      name: 'automatic routing with the only key cooling down',
      text: 'hi',
      state: IDLE_REQUEST,
      world: { ...world, connectionChosen: false, model: '' },
      accepted: true,
      said: ['user: hi'],
      runs: ['ask'],
    },
    { name: 'a typed request', text: 'hi', state: IDLE_REQUEST, world, accepted: true, said: ['user: hi'], runs: ['ask'] },
  ])('$name', ({ text, state, world: around, accepted, said: words, runs: steps }) => {
    const step = transition(state, { type: 'send', text, options: {}, world: around });
    expect(step.accepted).toBe(accepted);
    expect(said(step.effects)).toEqual(words);
    expect(runs(step.effects)).toEqual(steps);
  });

  it('in the preview, explains and opens Connections without asking anything', () => {
    const step = transition(IDLE_REQUEST, { type: 'send', text: 'hi', options: {}, world: { ...world, native: false } });
    expect(step.effects).toEqual([
      { kind: 'notice', text: PREVIEW_NOTICE, open: true },
      { kind: 'tab', tab: 'connections' },
    ]);
    expect(step.state.busy).toBe(false);
  });

  it('a typed request becomes busy under a new counter, thinking, with its day task planned', () => {
    const step = transition(IDLE_REQUEST, { type: 'send', text: 'Build a website for my bakery', options: {}, world });
    expect(step.state).toMatchObject({ phase: 'asking', busy: true, requestCounter: 1, currentRequestId: 't1', desktopTaskId: null });
    expect(bubbles(step.effects)).toEqual(['Thinking…']);
    expect(step.effects).toContainEqual({ kind: 'planTask', id: 't1', title: 'Build a website for my bakery' });
    expect(step.effects).toContainEqual(expect.objectContaining({ kind: 'run', step: { kind: 'ask', text: 'Build a website for my bakery', project: true } }));
  });
});

describe("a timer's request", () => {
  // The day planner's sends leave alone what the user is in the middle of.
  it.each([
    { name: 'typed by the user', source: undefined, touched: ['clearComposer', 'removeAttachment'] },
    { name: 'started by the timer', source: 'timer' as const, touched: [] },
  ])('$name: the composer and the staged file are touched only by the user\'s own', ({ source, touched }) => {
    const sent = transition(IDLE_REQUEST, { type: 'send', text: 'Water the plants', options: { taskId: 'plan', source }, world });
    const started = sent.effects.find((effect) => effect.kind === 'run');
    expect(started?.kind === 'run' && started.flow.source).toBe(source ?? undefined);
    if (started?.kind !== 'run') throw new Error('no request started');
    const done = transition(sent.state, { type: 'answered', flow: started.flow, result: answer('Done.'), requestText: 'Water the plants' });
    const kindsSeen = [...kinds(sent.effects), ...kinds(done.effects)];
    expect(kindsSeen.filter((kind) => kind === 'clearComposer' || kind === 'removeAttachment')).toEqual(touched);
  });

  it('keeps the composer when refused for want of a key', () => {
    const refused = transition(IDLE_REQUEST, { type: 'send', text: 'hi', options: { source: 'timer' }, world: { ...world, connections: 0 } });
    expect(kinds(refused.effects)).not.toContain('clearComposer');
    expect(said(refused.effects)).toEqual(['user: hi', `assistant: ${NEED_KEY}`]);
  });
});

describe('answers, approvals and late answers', () => {
  const waiting: RequestState = { ...IDLE_REQUEST, phase: 'approval', requestCounter: 1, proposal, lastTurnId: 't1' };
  const approving: RequestState = { ...waiting, phase: 'asking', busy: true, requestCounter: 2, currentRequestId: 't1' };

  it.each<{ name: string; state: RequestState; event: Event; phase: RequestState['phase']; said: string[]; busy: boolean }>([
    { name: 'an ask answered', state: busyAsking, event: { type: 'answered', flow, result: answer('Done.'), requestText: 'hi' }, phase: 'finished', said: ['assistant: Done.'], busy: false },
    {
      name: 'an answer with a proposal waits for approval',
      state: busyAsking,
      event: { type: 'answered', flow, result: answer('Here is the plan.', { kind: 'proposal', proposal }), requestText: 'hi' },
      phase: 'approval',
      said: ['assistant: Here is the plan.'],
      busy: false,
    },
    {
      name: 'an answer offering choices is held for the user',
      state: busyAsking,
      event: { type: 'answered', flow, result: answer('Pick one.', { workflow: { choices: [method('image')], next: null, after: null } }), requestText: 'hi' },
      phase: 'paused',
      said: ['assistant: Pick one.'],
      busy: false,
    },
    {
      name: 'a late answer is dropped',
      state: { ...busyAsking, requestCounter: 2 },
      event: { type: 'answered', flow, result: answer('Too late.'), requestText: 'hi' },
      phase: 'asking',
      said: [],
      busy: true,
    },
    {
      name: 'a late failure is dropped',
      state: { ...IDLE_REQUEST, phase: 'stopped', requestCounter: 2 },
      event: { type: 'failed', flow, failure: 'Network outcome unknown.', requestText: 'hi' },
      phase: 'stopped',
      said: [],
      busy: false,
    },
    {
      name: 'a proposal approved',
      state: approving,
      event: { type: 'approvalAnswered', flow: { counter: 2, taskId: 't1' }, proposal, title: 'hi', result: answer('Saved to Downloads.') },
      phase: 'paused',
      said: ['assistant: Saved to Downloads.'],
      busy: false,
    },
    {
      name: 'a proposal that expired',
      state: approving,
      event: { type: 'approvalFailed', flow: { counter: 2, taskId: 't1' }, proposal, failure: 'Approval expired or changed. Capture again.' },
      phase: 'finished',
      said: [`assistant: ${PROJECT_EXPIRED}`],
      busy: false,
    },
    {
      name: 'a late approval answer is dropped',
      state: { ...approving, requestCounter: 3 },
      event: { type: 'approvalAnswered', flow: { counter: 2, taskId: 't1' }, proposal, title: 'hi', result: answer('Saved.') },
      phase: 'asking',
      said: [],
      busy: true,
    },
  ])('$name', ({ state, event, phase, said: words, busy }) => {
    const step = transition(state, event);
    expect(step.state.phase).toBe(phase);
    expect(step.state.busy).toBe(busy);
    expect(said(step.effects)).toEqual(words);
  });

  it('approving starts the approval under a new counter; refusing stops it', () => {
    const approved = transition(waiting, { type: 'approve', correction: '', title: 'hi' });
    expect(approved.state).toMatchObject({ busy: true, requestCounter: 2, currentRequestId: 't1', proposal });
    expect(runs(approved.effects)).toEqual(['approve']);

    const refused = transition(waiting, { type: 'stop', fromShortcut: false });
    expect(refused.state).toMatchObject({ phase: 'stopped', proposal: null, requestCounter: 2 });
    expect(kinds(refused.effects)).toContain('stopAll');
  });

  it('a correction stops what waits and asks again under the same task', () => {
    const step = transition({ ...waiting, desktopTaskId: 't1' }, { type: 'approve', correction: 'make it blue', title: 'Post it' });
    expect(step.effects).toEqual([
      { kind: 'stopAll', report: false },
      { kind: 'clearCorrection' },
      { kind: 'send', text: 'Desktop task: Post it\nCorrection: make it blue', options: { taskId: 't1' } },
    ]);
  });
});

describe('the hand-offs of a chained task', () => {
  const handedOff = (tool: Method['tool'], count: number) =>
    transition(
      { ...busyAsking, handoffs: { t1: count } },
      { type: 'answered', flow, result: answer(`step ${count + 1}`, { workflow: { choices: [], next: method(tool), after: null } }), requestText: 'hi' },
    );

  it.each([
    { tool: 'image' as const, count: 0, run: ['image'], said: ['assistant: step 1'] },
    { tool: 'desktop' as const, count: MAX_HANDOFFS - 1, run: ['desktop'], said: [`assistant: step ${MAX_HANDOFFS}`] },
    { tool: 'desktop' as const, count: MAX_HANDOFFS, run: [], said: [`assistant: ${friendlyTaskError(HANDOFF_LIMIT, false)}`] },
    { tool: 'github' as const, count: 0, run: [], said: ['assistant: step 1', `assistant: ${friendlyTaskError(NEEDS_REVIEW, false)}`] },
  ])('a hand-off to $tool after $count', ({ tool, count, run, said: words }) => {
    const step = handedOff(tool, count);
    expect(runs(step.effects)).toEqual(run);
    expect(said(step.effects)).toEqual(words);
    expect(step.state.busy).toBe(run.length > 0);
    expect(step.state.handoffs.t1).toBe(count + 1);
  });
});

describe('a desktop task', () => {
  const desktopWorld = { ...world };

  it('started: the agent is the current task, the dock opens and the start sound plays', () => {
    const on = { ...IDLE_REQUEST, desktop: { ...IDLE_REQUEST.desktop, enabled: true } };
    const sent = transition(on, { type: 'send', text: 'open my mail', options: { desktop: 'auto' }, world: desktopWorld });
    expect(sent.state).toMatchObject({ phase: 'desktop', busy: true, desktopTaskId: 't1', progress: STARTING });
    expect(runs(sent.effects)).toEqual(['desktop']);
    expect(bubbles(sent.effects)).toEqual(['Looking at your screen…']);
    expect(sent.effects).toContainEqual({ kind: 'layout', panelOpen: false, dockChatOpen: true });
    expect(sent.effects).toContainEqual({ kind: 'sound', effect: 'start' });
  });

  it.each<{ phase: ProgressPayload['phase']; bubble: string | undefined; status: string; mood: string }>([
    { phase: 'observing', bubble: 'Looking at your screen…', status: 'running', mood: 'thinking' },
    { phase: 'thinking', bubble: 'Thinking…', status: 'running', mood: 'thinking' },
    { phase: 'acting', bubble: undefined, status: 'running', mood: 'working' },
    { phase: 'approval', bubble: 'Waiting for you.', status: 'waiting', mood: 'approval' },
  ])('progress while $phase', ({ phase, bubble, status, mood }) => {
    const step = transition(onDesktop, { type: 'progress', progress: { taskId: 't1', step: 3, phase, text: 'Reading', model: 'm' } });
    expect(step.state.progress).toBe('3/24 · Reading');
    expect(bubbles(step.effects)).toEqual(bubble ? [bubble] : []);
    expect(step.effects).toContainEqual({ kind: 'task', id: 't1', change: { steps: 3, status } });
    expect(step.effects).toContainEqual({ kind: 'mood', mood, pending: 'keep' });
  });

  it('ignores the progress of another task', () => {
    const step = transition(onDesktop, { type: 'progress', progress: { taskId: 'other', step: 1, phase: 'thinking', text: 'x', model: 'm' } });
    expect(step).toEqual({ state: onDesktop, effects: [] });
  });

  it('paused at a resumable failure offers Continue, and "continue" resumes the same request', () => {
    const lastRequest = { ...onDesktop, desktop: { ...onDesktop.desktop, lastRequest: 'post my draft' } };
    const paused = transition(lastRequest, { type: 'failed', flow, failure: 'Paused: the screen changed.', requestText: 'post my draft' });
    expect(paused.state.phase).toBe('paused');
    expect(paused.state.desktop.resumable).toBe('post my draft');
    expect(paused.state.desktop.cards).toEqual([continueCard(false)]);
    expect(paused.effects).toContainEqual({ kind: 'task', id: 't1', change: { status: 'waiting' } });

    const continued = transition({ ...paused.state, lastTurnId: 't1' }, { type: 'send', text: 'continue', options: { taskId: 't1', echo: false }, world });
    expect(continued.state).toMatchObject({ phase: 'desktop', desktopTaskId: 't1' });
    expect(continued.state.desktop.resumable).toBeNull();
    expect(continued.effects).toContainEqual(expect.objectContaining({ kind: 'run', step: { kind: 'desktop', text: 'post my draft' } }));
  });

  it('a step refused with control off fails the task without a Continue card', () => {
    const step = transition(onDesktop, { type: 'failed', flow, failure: CONTROL_OFF, requestText: 'open mail' });
    expect(step.state).toMatchObject({ phase: 'finished', busy: false, desktopTaskId: null });
    expect(step.state.desktop.cards).toEqual([]);
    expect(step.effects).toContainEqual({ kind: 'task', id: 't1', change: { status: 'failed' } });
  });

  it('an approved step that hands off goes on once this flow has ended', () => {
    const awaiting = { ...onDesktop, busy: true, requestCounter: 2, proposal: null };
    const next = method('desktop', 'then post');
    const step = transition(awaiting, {
      type: 'approvalAnswered',
      flow: { counter: 2, taskId: 't1' },
      proposal,
      title: 'Post it',
      result: answer('Clicked.', { workflow: { choices: [], next, after: null } }),
    });
    expect(step.state.desktop.pendingReply).toMatchObject({ id: 't1', input: 'Post it' });
    expect(step.state).toMatchObject({ busy: false, desktopTaskId: null });
    const resumed = transition(step.state, { type: 'pendingReplySent' });
    expect(resumed.effects).toEqual([{ kind: 'send', text: 'Post it', options: { taskId: 't1', preset: expect.objectContaining({ text: 'Clicked.' }) } }]);
  });

  it.each([
    { name: 'the Stop button', fromShortcut: false, asksTheBackEnd: true },
    { name: 'the back-end stop shortcut', fromShortcut: true, asksTheBackEnd: false },
  ])('stopped by $name: the stop is told, the bubble cleared, nothing current', ({ fromShortcut, asksTheBackEnd }) => {
    const persian = { ...onDesktop, persian: true, routeLine: 'gemini · #1 · m · 1/6', proposal };
    const step = transition(persian, { type: 'stop', fromShortcut });
    expect(step.state).toMatchObject({
      phase: 'stopped',
      busy: false,
      requestCounter: 2,
      currentRequestId: null,
      desktopTaskId: null,
      progress: '',
      proposal: null,
    });
    expect(said(step.effects)).toEqual([`assistant: ${stoppedText(true)}`]);
    // "Thinking…" or "Looking at your screen…" must not stay up once nothing runs.
    expect(bubbles(step.effects)).toEqual(['']);
    expect(kinds(step.effects).includes('stopAll')).toBe(asksTheBackEnd);
    expect(step.effects).toContainEqual({ kind: 'cancelActiveTasks' });
  });

  it('a stop with nothing current says nothing but still moves the counter on', () => {
    const step = transition({ ...IDLE_REQUEST, requestCounter: 2 }, { type: 'stop', fromShortcut: false });
    expect(said(step.effects)).toEqual([]);
    expect(step.state.requestCounter).toBe(3);
  });
});

describe('the day tasks a stop cancels', () => {
  const task = (id: string, status: DayTask['status']): DayTask => ({ id, title: id, status, createdAt: 1, repeat: 'once', steps: 0 });
  it('cancels the active ones only', () => {
    const tasks = [task('a', 'planning'), task('b', 'running'), task('c', 'waiting'), task('d', 'completed'), task('e', 'queued')];
    expect(cancelActive(tasks).map((t) => t.status)).toEqual(['cancelled', 'cancelled', 'cancelled', 'completed', 'queued']);
  });
});
