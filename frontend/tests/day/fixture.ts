import { instantOf } from '../../src/day/schedule';
import type { DayTask } from '../../src/state/stored-state';

/** The instant of a local wall-clock time. */
export const at = (text: string) => instantOf(text)!;

/** A daily task planned for 08:00 on the first of June 2026, a Monday. */
export const planned = (change: Partial<DayTask> = {}): DayTask => ({
  id: 'plan',
  title: 'Water the plants',
  status: 'queued',
  createdAt: 0,
  due: '2026-06-01T08:00',
  repeat: 'daily',
  steps: 0,
  ...change,
});
