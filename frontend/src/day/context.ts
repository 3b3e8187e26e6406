import { required } from '../state/contexts';
import type { DayTask, ResultReceipt } from '../state/stored-state';
import type { Repeat } from './schedule';

/** The planner's tasks and the results history, with what the two tabs do to them. */
export interface DayValue {
  tasks: DayTask[];
  results: ResultReceipt[];
  addTask: (title: string, due: string, repeat: Repeat) => void;
  removeTask: (id: string) => void;
  runTask: (task: DayTask) => void;
  removeResult: (id: string) => void;
  /** Fills the composer and opens the conversation in the full panel and the dock. */
  askInChat: (text: string) => void;
}

export const [DayContext, useDay] = required<DayValue>('The day planner');
