import { describe, expect, it } from 'vitest';
import { nextDay, resultAdded, type DayEvent, type DayRecords } from '../../src/state/day-records';
import type { ChatMessage, DayTask, ResultReceipt } from '../../src/state/stored-state';

const task = (id: string, change: Partial<DayTask> = {}): DayTask => ({ id, title: id, status: 'queued', createdAt: 1, repeat: 'once', steps: 0, ...change });
const receipt = (id: string, change: Partial<ResultReceipt> = {}): ResultReceipt => ({ id, title: id, summary: 's', ...change });
const typed = (text: string): ChatMessage => ({ id: `m-${text}`, role: 'user', text });
const replay = (start: DayRecords, events: DayEvent[]) => events.reduce(nextDay, start);
const brief = ({ tasks, results }: DayRecords) => ({
  tasks: tasks.map((t) => `${t.id}:${t.status}:${t.steps}`),
  results: results.map((r) => r.title),
});

// The events each part of the page tells the day's records, one after another as they arrive
// between two renders.
describe("the day's records after their events", () => {
  const start: DayRecords = { tasks: [task('walk'), task('asked', { status: 'running', steps: 2 })], results: [receipt('old')] };
  it.each<{ name: string; events: DayEvent[]; tasks: string[]; results?: string[] }>([
    { name: 'a planned task joins the end', events: [{ type: 'added', task: task('new') }], tasks: ['walk:queued:0', 'asked:running:2', 'new:queued:0'] },
    {
      name: 'a removal takes a task but never one a request is working on',
      events: [
        { type: 'removed', id: 'walk' },
        { type: 'removed', id: 'asked' },
      ],
      tasks: ['asked:running:2'],
    },
    {
      name: 'a request planned under a new id makes its record, under a known id plans that task again',
      events: [
        { type: 'planned', id: 'typed', title: 'Write a poem', at: 5 },
        { type: 'planned', id: 'walk', title: 'ignored', at: 6 },
      ],
      tasks: ['walk:planning:0', 'asked:running:2', 'typed:planning:0'],
    },
    {
      name: "a request's progress lands on its task, a step counted on top of the step it reports",
      events: [
        { type: 'updated', id: 'asked', change: { status: 'waiting', steps: 4 } },
        { type: 'updated', id: 'asked', change: { status: 'paused' }, addStep: true },
      ],
      tasks: ['walk:queued:0', 'asked:paused:5'],
    },
    {
      name: 'a stop cancels what is under way, a task planned a moment before included',
      events: [{ type: 'planned', id: 'typed', title: 'Write a poem', at: 5 }, { type: 'stopped' }],
      tasks: ['walk:queued:0', 'asked:cancelled:2', 'typed:cancelled:0'],
    },
    {
      name: 'a result is added and another removed',
      events: [resultAdded({ title: 'Picture', summary: 'Image generated and saved.' }, 9), { type: 'resultRemoved', id: 'old' }],
      tasks: ['walk:queued:0', 'asked:running:2'],
      results: ['Picture'],
    },
  ])('$name', ({ events, tasks, results = ['old'] }) => {
    const after = brief(replay(start, events));
    expect(after.tasks).toEqual(tasks);
    expect(after.results).toEqual(results);
  });

  it("uses up a due task's occurrence without undoing the request's change that came first", () => {
    const planned = task('plan', { due: '2026-06-01T08:00', repeat: 'daily' });
    const after = replay({ tasks: [planned], results: [] }, [
      { type: 'updated', id: 'plan', change: { output: 'Watered.' } },
      { type: 'dueUsed', id: 'plan', lastRun: 100, due: '2026-06-02T08:00' },
    ]);
    expect(after.tasks).toEqual([{ ...planned, output: 'Watered.', lastRun: 100, due: '2026-06-02T08:00' }]);
  });

  it("forgets a deleted conversation's requests and their receipts in one step, a request planned since the last render included", () => {
    const start: DayRecords = { tasks: [task('kept', { title: 'A dog', status: 'completed' })], results: [receipt('dog', { taskId: 'kept' })] };
    const after = replay(start, [
      { type: 'planned', id: 'cat', title: 'A cat', at: 5 },
      { type: 'updated', id: 'cat', change: { status: 'completed' } },
      { ...resultAdded({ title: 'Creation tool receipt', summary: 's', taskId: 'cat' }, 6) },
      { type: 'forgotten', messages: [typed('A cat')] },
    ]);
    expect(after.tasks.map((t) => t.id)).toEqual(['kept']);
    expect(after.results.map((r) => r.id)).toEqual(['dog']);
  });

  it('hands back the same records when an event changes nothing, so nothing is written again', () => {
    const records: DayRecords = { tasks: [task('walk')], results: [] };
    expect(nextDay(records, { type: 'stopped' })).toBe(records);
    const added = nextDay(records, resultAdded({ title: 't', summary: 's' }, 1));
    expect(added.tasks).toBe(records.tasks);
  });
});
