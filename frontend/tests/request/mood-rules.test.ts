import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDLE_REQUEST, transition, type Event, type RequestState } from '../../src/request/machine';
import { changeMood, createMoodSetter, type MoodChange, type SetMood } from '../../src/state/mood';
import {
  accountPhaseMood,
  chosenMood,
  conversationMood,
  firstPairingMood,
  keyConnectionMood,
  REACTION_END_MOOD,
} from '../../src/state/mood-rules';
import { answer, busyAsking, flow, proposal, world } from './machine-fixture';

// The shell's mood rules: which mood each report of a request, and each of the shell's other
// events, gives, whether it is temporary, and whether it cancels a return to idle that an earlier
// temporary mood left pending. Each row's changes go through the shell's own mood function, with
// fake timers.

const asking = busyAsking;
const onDesktop: RequestState = { ...asking, phase: 'desktop', desktopTaskId: 't1', desktop: { ...IDLE_REQUEST.desktop, enabled: true } };
const waiting: RequestState = { ...IDLE_REQUEST, phase: 'approval', requestCounter: 1, proposal, lastTurnId: 't1' };
const approving: RequestState = { ...waiting, phase: 'asking', busy: true, requestCounter: 2, currentRequestId: 't1' };
const approvedFlow = { counter: 2, taskId: 't1' };
const progress = (phase: 'acting' | 'approval' | 'thinking'): Event => ({
  type: 'progress',
  progress: { taskId: 't1', step: 2, phase, text: 'Reading', model: 'm' },
});

/** A row is a request's transition, or one of the shell's other changes. */
type Row = { event: string; mood: string; temporary: boolean; cancels: boolean } & ({ state: RequestState; happens: Event } | { change: MoodChange });
const rows: Row[] = [
  { event: 'a request is sent', state: IDLE_REQUEST, happens: { type: 'send', text: 'hi', options: {}, world }, mood: 'thinking', temporary: false, cancels: true },
  {
    event: 'a request ends with a proposal that waits',
    state: asking,
    happens: { type: 'answered', flow, result: answer('Plan.', { kind: 'proposal', proposal }), requestText: 'hi' },
    mood: 'approval',
    temporary: false,
    cancels: true,
  },
  { event: 'an answer arrives', state: asking, happens: { type: 'answered', flow, result: answer('Done.'), requestText: 'hi' }, mood: 'success', temporary: true, cancels: true },
  {
    event: 'a question arrives',
    state: asking,
    happens: { type: 'answered', flow, result: answer('Which one?', { kind: 'blocked' }), requestText: 'hi' },
    mood: 'question',
    temporary: true,
    cancels: true,
  },
  { event: 'a request fails', state: asking, happens: { type: 'failed', flow, failure: 'Network outcome unknown.', requestText: 'hi' }, mood: 'question', temporary: false, cancels: true },
  { event: 'an approval fails', state: approving, happens: { type: 'approvalFailed', flow: approvedFlow, proposal, failure: 'Nope.' }, mood: 'question', temporary: false, cancels: true },
  { event: 'desktop progress: acting', state: onDesktop, happens: progress('acting'), mood: 'working', temporary: false, cancels: false },
  { event: 'desktop progress: approval', state: onDesktop, happens: progress('approval'), mood: 'approval', temporary: false, cancels: false },
  { event: 'desktop progress: another phase', state: onDesktop, happens: progress('thinking'), mood: 'thinking', temporary: false, cancels: false },
  { event: 'an approval is carried out', state: waiting, happens: { type: 'approve', correction: '', title: 'hi' }, mood: 'working', temporary: false, cancels: true },
  {
    event: 'a desktop step finishes done',
    state: { ...approving, desktopTaskId: 't1' },
    happens: { type: 'approvalAnswered', flow: approvedFlow, proposal, title: 'hi', result: answer('All done.', { kind: 'done' }) },
    mood: 'success',
    temporary: true,
    cancels: true,
  },
  {
    event: 'a desktop step finishes not done',
    state: { ...approving, desktopTaskId: 't1' },
    happens: { type: 'approvalAnswered', flow: approvedFlow, proposal, title: 'hi', result: answer('Now what?') },
    mood: 'question',
    temporary: true,
    cancels: true,
  },
  {
    event: 'one approved action completed',
    state: approving,
    happens: { type: 'approvalAnswered', flow: approvedFlow, proposal, title: 'hi', result: answer('Saved.') },
    mood: 'paused',
    temporary: false,
    cancels: true,
  },
  { event: 'a Stop button or Ctrl+Alt+Q', state: asking, happens: { type: 'stop', fromShortcut: false }, mood: 'stopped', temporary: false, cancels: true },
  { event: "the back-end's stop event", state: asking, happens: { type: 'stop', fromShortcut: true }, mood: 'stopped', temporary: false, cancels: false },
  {
    event: 'no key for a request',
    state: IDLE_REQUEST,
    happens: { type: 'send', text: 'hi', options: {}, world: { ...world, connections: 0, connectionChosen: false } },
    mood: 'question',
    temporary: false,
    cancels: false,
  },
  {
    event: 'no model for a request',
    state: IDLE_REQUEST,
    happens: { type: 'send', text: 'hi', options: {}, world: { ...world, autoRoute: false, model: '' } },
    mood: 'question',
    temporary: false,
    cancels: false,
  },
  { event: 'desktop control switched on', state: IDLE_REQUEST, happens: { type: 'switchAnswered', enabled: true, connections: 1 }, mood: 'excited', temporary: true, cancels: true },
  { event: 'a key connection starts', change: keyConnectionMood('starts'), mood: 'searching', temporary: false, cancels: true },
  { event: 'a key connection succeeds', change: keyConnectionMood('succeeds'), mood: 'success', temporary: true, cancels: true },
  { event: 'a key connection fails', change: keyConnectionMood('fails'), mood: 'question', temporary: false, cancels: true },
  { event: 'account phase connected', change: accountPhaseMood('connected'), mood: 'success', temporary: false, cancels: false },
  { event: 'account phase pending', change: accountPhaseMood('pending'), mood: 'thinking', temporary: false, cancels: false },
  { event: 'account phase need', change: accountPhaseMood('need'), mood: 'question', temporary: false, cancels: false },
  { event: 'first pairing with connections', change: firstPairingMood(true), mood: 'greeting', temporary: false, cancels: false },
  { event: 'first pairing without connections', change: firstPairingMood(false), mood: 'curious', temporary: false, cancels: false },
  { event: 'a new conversation', change: conversationMood('new'), mood: 'greeting', temporary: false, cancels: false },
  { event: 'the conversation deleted', change: conversationMood('deleted'), mood: 'shy', temporary: false, cancels: false },
  { event: 'a quick mood or gallery tile', change: chosenMood('love'), mood: 'love', temporary: false, cancels: true },
  { event: 'a click reaction ends', change: REACTION_END_MOOD, mood: 'idle', temporary: false, cancels: false },
];

let shown: string;
let setMood: SetMood;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  shown = 'idle';
  setMood = createMoodSetter((mood) => (shown = mood));
});

afterEach(() => {
  vi.useRealTimers();
});

/** Plays a row's mood changes through the shell's mood function. */
function apply(row: Row) {
  if ('change' in row) return changeMood(setMood, row.change);
  for (const effect of transition(row.state, row.happens).effects) {
    if (effect.kind === 'mood') changeMood(setMood, effect);
  }
}

describe('the mood rules', () => {
  it.each(rows)('$event: $mood, temporary $temporary, cancels a pending return $cancels', (row) => {
    const { mood, temporary, cancels } = row;
    // A temporary mood set 1,000 ms before leaves its return to idle due 1,200 ms after the event.
    setMood('success', true);
    vi.advanceTimersByTime(1000);
    apply(row);
    expect(shown).toBe(mood);

    vi.advanceTimersByTime(1200);
    expect(shown).toBe(cancels ? mood : 'idle');
    vi.advanceTimersByTime(1000);
    expect(shown).toBe(temporary || !cancels ? 'idle' : mood);
  });
});

describe("the shell's mood function", () => {
  it('returns a temporary mood to idle after 2,200 ms', () => {
    setMood('success', true);
    vi.advanceTimersByTime(2199);
    expect(shown).toBe('success');
    vi.advanceTimersByTime(1);
    expect(shown).toBe('idle');
  });

  it('keeps one pending return: a newer temporary mood moves it', () => {
    setMood('success', true);
    vi.advanceTimersByTime(2000);
    setMood('thinking', false, 'keep');
    setMood('excited', true, 'keep');
    vi.advanceTimersByTime(2199);
    expect(shown).toBe('excited');
    vi.advanceTimersByTime(1);
    expect(shown).toBe('idle');
  });
});
