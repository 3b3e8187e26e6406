import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dueStep, type RunnerWorld } from '../../src/day/runner';
import { localText, nextDue } from '../../src/day/schedule';
import { nextDay, resultAdded } from '../../src/state/day-records';
import { keptTasks, resultsFrom, saveTasks, tasksFrom } from '../../src/state/stored-state';
import { at, planned as task } from './fixture';

// Due times, the runner's decision and what the planner keeps, on the local clock of the machine
// (and, for the clock change, of Berlin).

const ready = (now: string): RunnerWorld => ({ now: at(now), busy: false, switching: false, connections: 1, userDeciding: false });

describe('the runner at a due time', () => {
  it.each([
    { name: 'a daily task ten minutes late runs', change: {}, now: '2026-06-01T08:10', run: true, due: '2026-06-02T08:00' },
    { name: 'a daily task twenty minutes late is skipped', change: {}, now: '2026-06-01T08:20', run: false, due: '2026-06-02T08:00' },
    { name: 'exactly fifteen minutes late still runs', change: {}, now: '2026-06-01T08:15', run: true, due: '2026-06-02T08:00' },
    {
      name: 'a weekly task three weeks late is skipped and moves to its next Monday',
      change: { repeat: 'weekly' as const },
      now: '2026-06-22T09:30',
      run: false,
      due: '2026-06-29T08:00',
    },
    { name: 'a missed once task keeps its time', change: { repeat: 'once' as const }, now: '2026-06-01T09:00', run: false, due: '2026-06-01T08:00' },
  ])('$name', ({ change, now, run, due }) => {
    const step = dueStep([task(change)], ready(now));
    expect(step).toEqual({ task: { ...task(change), lastRun: at(now), due }, run });
  });

  it.each([
    ['a request is busy', { busy: true }],
    ['desktop control is switching', { switching: true }],
    ['there is no connection', { connections: 0 }],
    ['the user has something to decide', { userDeciding: true }],
  ])('waits while %s', (_, change) => {
    expect(dueStep([task()], { ...ready('2026-06-01T08:05'), ...change })).toBeNull();
  });

  it('passes over tasks not due, under way, already run for this time or from the conversation', () => {
    const tasks = [
      task({ id: 'later', due: '2026-06-01T09:00' }),
      task({ id: 'active', status: 'waiting' }),
      task({ id: 'done once', repeat: 'once', lastRun: at('2026-06-01T08:01') }),
      task({ id: 'chat', due: undefined }),
      task({ id: 'this one' }),
    ];
    expect(dueStep(tasks, ready('2026-06-01T08:05'))?.task.id).toBe('this one');
  });
});

describe('next due times', () => {
  it('moves by whole days however late the task is', () => {
    expect(nextDue('2025-01-01T07:45', 'daily', at('2026-06-01T08:00'))).toBe('2026-06-02T07:45');
    expect(nextDue('2026-06-01T08:00', 'weekly', at('2026-06-01T08:00'))).toBe('2026-06-08T08:00');
  });
});

describe('across the spring clock change in Berlin', () => {
  const zone = process.env.TZ;
  // The zone is set for this file's worker before any date is made; Node reads it on every change.
  beforeAll(() => {
    process.env.TZ = 'Europe/Berlin';
  });
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it('a daily task at 02:30 keeps 02:30, and on the day without that time is due when the gap ends', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Europe/Berlin');
    let due = '2026-03-28T02:30';
    const seen: string[] = [];
    for (let day = 0; day < 3; day++) {
      const step = dueStep([task({ due })], { ...ready(due), now: at(due) + 60_000 });
      expect(step?.run).toBe(true);
      due = step!.task.due!;
      seen.push(due);
    }
    expect(seen).toEqual(['2026-03-29T02:30', '2026-03-30T02:30', '2026-03-31T02:30']);
    expect(localText(at('2026-03-29T02:30'))).toBe('2026-03-29T03:00');
    expect(new Date(at('2026-03-29T02:30')).toISOString()).toBe('2026-03-29T01:00:00.000Z');
  });
});

describe('what the planner keeps', () => {
  it('keeps a daily task through 250 requests from the conversation', () => {
    let tasks = [task({ id: 'daily' })];
    for (let i = 0; i < 250; i++) {
      tasks = [...tasks, task({ id: `chat-${i}`, due: undefined, repeat: 'once', status: 'completed' })];
      saveTasks(tasks);
      tasks = tasksFrom(JSON.parse(localStorage.getItem('dorv.tasks')!));
    }
    expect(tasks[0].id).toBe('daily');
    expect(tasks).toHaveLength(201);
    expect(tasks[1].id).toBe('chat-50');
    expect(keptTasks(tasks)).toEqual(tasks);
  });

  it('keeps receipts with a time or, from earlier versions, none; drops a time that is not a number', () => {
    const receipt = (i: number) => ({ id: `r${i}`, title: `t${i}`, summary: 's', createdAt: i, image: 'data:image/png;base64,AA' });
    const loaded = resultsFrom([
      { id: 'no summary', title: 't', createdAt: 1 },
      { id: 'numeric path', title: 't', summary: 's', path: 7, createdAt: 1 },
      { id: 'text time', title: 't', summary: 's', createdAt: 'yesterday' },
      ...Array.from({ length: 80 }, (_, i) => receipt(i)),
      { id: 'before times', title: 't', summary: 's' },
    ]);
    expect(loaded).toHaveLength(80);
    expect(loaded[0]).toEqual({ id: 'r1', title: 't1', summary: 's', createdAt: 1 });
    expect(loaded[79]).toEqual({ id: 'before times', title: 't', summary: 's' });
    expect(resultsFrom(Array.from({ length: 81 }, (_, i) => receipt(i))).map((r) => r.id)[0]).toBe('r1');
  });

  it('gives an added receipt an id of its own and the time it was added, and keeps the latest 80 with it', () => {
    const earlier = Array.from({ length: 80 }, (_, i) => ({ id: `r${i}`, title: `t${i}`, summary: 's', createdAt: i }));
    const now = at('2026-06-01T08:00');
    const added = resultAdded({ title: 'A cozy coffee shop', summary: 'Image generated and saved.', path: '/tmp/a.png' }, now);
    const list = nextDay({ tasks: [], results: earlier }, added).results;
    expect(list).toHaveLength(80);
    expect(list[0].id).toBe('r1');
    const last = list[79];
    expect(last).toEqual({ id: last.id, title: 'A cozy coffee shop', summary: 'Image generated and saved.', path: '/tmp/a.png', createdAt: now });
    expect(earlier.map((r) => r.id)).not.toContain(last.id);
    // What is added is what loads again.
    expect(resultsFrom(JSON.parse(JSON.stringify(list)))).toEqual(list);
  });
});
