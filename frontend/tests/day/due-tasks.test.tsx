import { act, useEffect, useReducer } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DayValue } from '../../src/day/context';
import { useDayPlanner } from '../../src/day/useDayPlanner';
import { browserChoices, continueCard } from '../../src/request/desktop-rules';
import { IDLE_DESKTOP, IDLE_REQUEST, type DesktopState, type RequestState, type SendOptions } from '../../src/request/machine';
import type { AttachmentSource, Requests } from '../../src/request/useRequest';
import { nextDay } from '../../src/state/day-records';
import { saveTasks, tasksFrom, type DayTask } from '../../src/state/stored-state';
import { at, planned } from './fixture';

// The runner as the page runs it: a 30 s timer on a fake clock, begun again on every change. The
// request machine is stood in for by a recorder of its sends; the sends themselves are the browser
// tests' business.

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let sends: { text: string; options?: SendOptions }[];
let planner!: DayValue;
let shownTasks: DayTask[] = [];

interface HarnessProps {
  stored: DayTask[];
  connections: number;
  request?: RequestState;
  intake?: AttachmentSource['phase'];
}

function Harness({ stored, connections, request = IDLE_REQUEST, intake = 'idle' }: HarnessProps) {
  const [day, tellDay] = useReducer(nextDay, { tasks: stored, results: [] });
  const { tasks } = day;
  const requests: Pick<Requests, 'state' | 'send' | 'setComposer'> = {
    state: request,
    send: (text: string, options?: SendOptions) => {
      sends.push({ text, options });
      return true;
    },
    setComposer: () => {},
  };
  planner = useDayPlanner({
    day,
    tellDay,
    requests,
    connections,
    intake,
    openChat: () => {},
    openDockChat: () => {},
    playSuccess: () => {},
  });
  shownTasks = tasks;
  useEffect(() => void saveTasks(tasks), [tasks]);
  return null;
}

const show = (props: HarnessProps) => act(() => root!.render(<Harness {...props} />));
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const withDesktop = (change: Partial<DesktopState>): RequestState => ({ ...IDLE_REQUEST, desktop: { ...IDLE_DESKTOP, ...change } });
const reload = () => tasksFrom(JSON.parse(localStorage.getItem('dorv.tasks')!));

beforeEach(() => {
  vi.useFakeTimers();
  sends = [];
  root = createRoot(document.createElement('div'));
});
afterEach(() => {
  act(() => root?.unmount());
  vi.useRealTimers();
  localStorage.clear();
});

describe('the due-task runner', () => {
  it('checks every 30 s, runs a daily task once, by its own id, and moves it to the next day', async () => {
    vi.setSystemTime(at('2026-06-01T07:59'));
    show({ stored: [planned()], connections: 1 });
    expect(sends).toEqual([]);
    advance(30_000);
    expect(sends).toEqual([]);
    advance(60_000);
    expect(sends).toEqual([{ text: 'Water the plants', options: { taskId: 'plan', source: 'timer' } }]);
    expect(shownTasks[0]).toMatchObject({ due: '2026-06-02T08:00', lastRun: at('2026-06-01T08:00') });
    advance(30 * 60_000);
    expect(sends).toHaveLength(1);
  });

  it('starts nothing without a connection and keeps the due time, then runs once a key is there', () => {
    vi.setSystemTime(at('2026-06-01T08:05'));
    show({ stored: [planned()], connections: 0 });
    advance(60_000);
    expect(sends).toEqual([]);
    expect(shownTasks[0]).toEqual(planned());
    show({ stored: [planned()], connections: 1 });
    expect(sends.map((send) => send.options?.taskId)).toEqual(['plan']);
  });

  it('waits while a request is busy and goes as soon as it ends', () => {
    vi.setSystemTime(at('2026-06-01T08:01'));
    show({ stored: [planned()], connections: 1, request: { ...IDLE_REQUEST, busy: true } });
    advance(90_000);
    expect(sends).toEqual([]);
    show({ stored: [planned()], connections: 1, request: IDLE_REQUEST });
    expect(sends).toHaveLength(1);
  });

  // What the user is in the middle of, as the request state and the file intake show it.
  it.each<[string, Omit<HarnessProps, 'stored' | 'connections'>]>([
    [
      'a proposal waits for approval',
      {
        request: {
          ...IDLE_REQUEST,
          phase: 'approval',
          proposal: { id: 'p', taskId: 't', revision: 1, summary: 'Open the calculator', action: { kind: 'openapp', app: 'calculator' } },
        },
      },
    ],
    ['the browser cards ask which browser to use', { request: withDesktop({ cards: browserChoices(false, ['chrome']) }) }],
    ['the Continue card offers to resume a paused desktop task', { request: withDesktop({ cards: [continueCard(false)] }) }],
    [
      'a chosen way to help waits for Desktop control to be turned on',
      { request: withDesktop({ pendingChoice: { tool: 'desktop', title: 'Do it on my screen', benefit: '', tradeoff: '', prompt: 'Open the calculator' } }) },
    ],
    ['a file is dragged over the window', { intake: 'hover' }],
    ['a dropped file is being read', { intake: 'receiving' }],
  ])('waits while %s, and goes once that is over', (_, holding) => {
    vi.setSystemTime(at('2026-06-01T08:01'));
    show({ stored: [planned()], connections: 1, ...holding });
    advance(90_000);
    expect(sends).toEqual([]);
    expect(shownTasks[0]).toEqual(planned());
    show({ stored: [planned()], connections: 1 });
    expect(sends.map((send) => send.options)).toEqual([{ taskId: 'plan', source: 'timer' }]);
  });

  it('is not held by a file already taken in, which its request leaves alone', () => {
    vi.setSystemTime(at('2026-06-01T08:01'));
    show({ stored: [planned()], connections: 1, intake: 'accepted' });
    expect(sends).toHaveLength(1);
  });

  it('leaves a once task missed by more than 15 minutes queued, and "Run task" still runs it', () => {
    vi.setSystemTime(at('2026-06-01T08:16'));
    show({ stored: [planned({ repeat: 'once' })], connections: 1 });
    advance(120_000);
    expect(sends).toEqual([]);
    expect(shownTasks[0]).toMatchObject({ status: 'queued', due: '2026-06-01T08:00' });
    act(() => planner.runTask(shownTasks[0]));
    expect(sends).toEqual([{ text: 'Water the plants', options: { taskId: 'plan' } }]);
  });

  it('never runs a task twice for one due time across a reload', () => {
    vi.setSystemTime(at('2026-06-01T08:02'));
    show({ stored: [planned({ repeat: 'once' })], connections: 1 });
    expect(sends).toHaveLength(1);
    act(() => root!.unmount());
    root = createRoot(document.createElement('div'));
    show({ stored: reload(), connections: 1 });
    advance(120_000);
    expect(sends).toHaveLength(1);
  });
});
