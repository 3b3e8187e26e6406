import { isActive, KEPT_RESULTS, newId, receiptTitle, type ChatMessage, type DayTask, type ResultReceipt } from './stored-state';

// The day's records, the planner's tasks and the results history, changed only by the events below:
// every part of the page that touches them says what happened instead of handing over a new list,
// so two changes that meet between renders both land.

export interface DayRecords {
  tasks: DayTask[];
  results: ResultReceipt[];
}

/** A receipt as a screen or a request hands it in; it gets its id and time when it joins the history. */
export type NewReceipt = Omit<ResultReceipt, 'id' | 'createdAt'>;

export type DayEvent =
  /** The user planned a task. */
  | { type: 'added'; task: DayTask }
  /** The user removed a task; one a request is working on stays. */
  | { type: 'removed'; id: string }
  /** A request starts under this task's id: an existing task is planning again, else a new record joins. */
  | { type: 'planned'; id: string; title: string; at: number }
  /** A request's progress or outcome, written on its task; `addStep` counts one more step. */
  | { type: 'updated'; id: string; change: Partial<DayTask>; addStep?: boolean }
  /** Everything stopped: the tasks under way are cancelled. */
  | { type: 'stopped' }
  /** The due-task runner used up an occurrence: its run time and the next due time. */
  | { type: 'dueUsed'; id: string; lastRun: number | undefined; due: string | undefined }
  /** A receipt joins the end of the kept history; `resultAdded` below gives it its id and time. */
  | { type: 'resultAdded'; receipt: ResultReceipt }
  | { type: 'resultRemoved'; id: string }
  /** A conversation was deleted: the records of the requests its messages typed go with it. */
  | { type: 'forgotten'; messages: readonly ChatMessage[] };

/** Day tasks in an active status become cancelled; the same list when none is. */
export function cancelActive(tasks: DayTask[]): DayTask[] {
  return tasks.some(isActive) ? tasks.map((task) => (isActive(task) ? { ...task, status: 'cancelled' as const } : task)) : tasks;
}

/** The list with one task's occurrence used up. */
export function withDueUsed(tasks: readonly DayTask[], id: string, lastRun: number | undefined, due: string | undefined): DayTask[] {
  return tasks.map((task) => (task.id === id ? { ...task, lastRun, due } : task));
}

/** The event of a new receipt, with an id of its own and the time it was added. */
export function resultAdded(receipt: NewReceipt, now: number): DayEvent {
  return { type: 'resultAdded', receipt: { ...receipt, id: newId(), createdAt: now } };
}

const typedIn = (messages: readonly ChatMessage[]) => messages.filter((message) => message.role === 'user').map((message) => message.text);

/**
 * The history without the receipts of the requests these messages typed: a picture's receipt is
 * titled with its request, and a request's record (a task of the same title) names it by its id.
 * A deleted conversation takes them with it.
 */
export function withoutReceiptsOf(list: readonly ResultReceipt[], messages: readonly ChatMessage[], tasks: readonly DayTask[]): ResultReceipt[] {
  const typed = typedIn(messages);
  if (typed.length === 0) return [...list];
  const titles = new Set(typed.map(receiptTitle));
  const asked = new Set(typed);
  const requests = new Set(tasks.filter((task) => asked.has(task.title)).map((task) => task.id));
  return list.filter((receipt) => !titles.has(receipt.title) && (receipt.taskId === undefined || !requests.has(receipt.taskId)));
}

/**
 * The list without the records of the requests a deleted conversation made: tasks without a time
 * whose title is one of its own messages, unless still running. A deleted conversation leaves
 * nothing of what was typed in it behind.
 */
export function withoutRequestsOf(tasks: readonly DayTask[], messages: readonly ChatMessage[]): DayTask[] {
  const typed = new Set(typedIn(messages));
  if (typed.size === 0) return [...tasks];
  return tasks.filter((task) => task.due !== undefined || isActive(task) || !typed.has(task.title));
}

function nextTasks(tasks: DayTask[], event: DayEvent): DayTask[] {
  switch (event.type) {
    case 'added':
      return [...tasks, event.task];
    case 'removed':
      return tasks.filter((task) => task.id !== event.id || isActive(task));
    case 'planned': {
      const { id, title, at } = event;
      return tasks.some((task) => task.id === id)
        ? tasks.map((task) => (task.id === id ? { ...task, status: 'planning' as const } : task))
        : [...tasks, { id, title, status: 'planning', createdAt: at, steps: 0, repeat: 'once' }];
    }
    case 'updated': {
      const { id, change, addStep } = event;
      return tasks.map((task) => (task.id === id ? { ...task, ...change, ...(addStep ? { steps: task.steps + 1 } : {}) } : task));
    }
    case 'stopped':
      return cancelActive(tasks);
    case 'dueUsed':
      return withDueUsed(tasks, event.id, event.lastRun, event.due);
    case 'forgotten':
      return withoutRequestsOf(tasks, event.messages);
    default:
      return tasks;
  }
}

function nextResults(results: ResultReceipt[], tasks: readonly DayTask[], event: DayEvent): ResultReceipt[] {
  switch (event.type) {
    case 'resultAdded':
      return [...results, event.receipt].slice(-KEPT_RESULTS);
    case 'resultRemoved':
      return results.filter((receipt) => receipt.id !== event.id);
    case 'forgotten':
      // Read against the tasks as they were: the records that name the receipts go in the same step.
      return withoutReceiptsOf(results, event.messages, tasks);
    default:
      return results;
  }
}

/** The records after one event; a list the event does not touch stays the same object. */
export function nextDay(day: DayRecords, event: DayEvent): DayRecords {
  const tasks = nextTasks(day.tasks, event);
  const results = nextResults(day.results, day.tasks, event);
  return tasks === day.tasks && results === day.results ? day : { tasks, results };
}
