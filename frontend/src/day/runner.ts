import { isActive, type DayTask } from '../state/stored-state';
import { instantOf, nextDue } from './schedule';

// The due-task runner's one decision, as a pure step: which task falls due now, where its due time
// moves, and whether this occurrence runs or is skipped for being too late.

export const RUNNER_INTERVAL_MS = 30_000;
/** An occurrence later than this after its time is skipped: Dorv was closed or busy, and a task run
 * hours late (a morning reminder at night) helps nobody. */
export const LATEST_START_MS = 900_000;

/** What keeps the runner from starting anything. */
export interface RunnerWorld {
  now: number;
  busy: boolean;
  switching: boolean;
  connections: number;
  /** A proposal waits for approval, browser or Continue cards are shown, a chosen way to help waits for
   * Desktop control, or a file is on its way. */
  userDeciding: boolean;
}

export interface DueStep {
  /** The task with its `lastRun` and next `due` written. */
  task: DayTask;
  /** The task runs now; otherwise this occurrence was too late and is skipped. */
  run: boolean;
}

/** The first task that falls due, in list order; none while anything should wait. */
export function dueStep(tasks: readonly DayTask[], world: RunnerWorld): DueStep | null {
  if (world.busy || world.switching || world.connections === 0 || world.userDeciding) return null;
  for (const task of tasks) {
    if (task.due === undefined || isActive(task)) continue;
    const due = instantOf(task.due);
    if (due === null || due > world.now || (task.lastRun ?? 0) >= due) continue;
    return {
      task: { ...task, lastRun: world.now, due: nextDue(task.due, task.repeat, world.now) },
      run: world.now - due <= LATEST_START_MS,
    };
  }
  return null;
}
