import { describe, expect, it } from 'vitest';
import { bubbleText } from '../src/app/bubble';
import { IDLE_REQUEST, routeLine, stopRequest } from '../src/app/conversation-state';
import type { DayTask } from '../src/app/stored-state';
import { stoppedText } from '../src/rules';

describe('the speech bubble', () => {
  it.each([
    ['runs of white space', '  Hello\n\n  there\tfriend  ', 'Hello there friend'],
    ['a text of 120 characters', 'a'.repeat(120), 'a'.repeat(88)],
    ['a cut that would split a pair', 'a'.repeat(87) + '😀😀', 'a'.repeat(87) + '😀'],
  ])('%s', (_, text, shown) => {
    expect(bubbleText(text)).toBe(shown);
  });
});

describe('stopping a request', () => {
  const task = (id: string, status: DayTask['status']): DayTask => ({ id, title: id, status, createdAt: 1, repeat: 'once', steps: 0 });
  const tasks = [task('a', 'planning'), task('b', 'running'), task('c', 'waiting'), task('d', 'completed'), task('e', 'queued')];

  it('ends a current request: not busy, counter moved on, proposal dropped, active tasks cancelled, the stop told', () => {
    const busy = {
      ...IDLE_REQUEST,
      busy: true,
      requestCounter: 4,
      currentRequestId: 't1',
      desktopTaskId: 't1',
      progress: 'Clicking Save',
      routeLine: 'gemini · #1 · m · 1/6',
      proposal: { id: 'p', taskId: 't1', revision: 1, summary: 's', action: { kind: 'wait' } },
      persian: true,
    };

    const stopped = stopRequest(busy, tasks);

    expect(stopped.request).toEqual({ ...busy, busy: false, requestCounter: 5, currentRequestId: null, desktopTaskId: null, progress: '', proposal: null });
    expect(stopped.tasks.map((t) => t.status)).toEqual(['cancelled', 'cancelled', 'cancelled', 'completed', 'queued']);
    expect(stopped.message).toMatchObject({ role: 'assistant', text: stoppedText(true) });
  });

  it('with nothing current, says nothing but still moves the counter on', () => {
    const stopped = stopRequest({ ...IDLE_REQUEST, requestCounter: 2 }, []);
    expect(stopped.message).toBeNull();
    expect(stopped.request.requestCounter).toBe(3);
  });

  it('words the route line of an attempt', () => {
    expect(routeLine({ provider: 'groq', ordinal: 2, model: 'llama-3.3-70b-versatile', attempt: 3 })).toBe('groq · #2 · llama-3.3-70b-versatile · 3/6');
  });
});
