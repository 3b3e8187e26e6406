import { stoppedText } from '../rules';
import type { Proposal } from '../shell/types';
import { newId, type ChatMessage, type DayTask } from './stored-state';

// The part of the conversation's state that the shell itself changes: a stop from any Stop control,
// Ctrl+Alt+Q or the back-end's stop shortcut ends the request on the page's side.

export interface RequestState {
  busy: boolean;
  /** Advanced by every send, approval and stop; a flow that remembers another number drops its answer. */
  requestCounter: number;
  currentRequestId: string | null;
  desktopTaskId: string | null;
  progress: string;
  routeLine: string;
  proposal: Proposal | null;
  persian: boolean;
}

export const IDLE_REQUEST: RequestState = {
  busy: false,
  requestCounter: 0,
  currentRequestId: null,
  desktopTaskId: null,
  progress: '',
  routeLine: '',
  proposal: null,
  persian: false,
};

const ACTIVE_TASK: ReadonlySet<string> = new Set(['planning', 'running', 'waiting']);

export interface Stopped {
  request: RequestState;
  tasks: DayTask[];
  /** The message to append, when a request or desktop task was current. */
  message: ChatMessage | null;
}

/** Steps 1 and 2 of stopping, shared by the Stop controls and the back-end's `dorv-stopped`. */
export function stopRequest(request: RequestState, tasks: DayTask[]): Stopped {
  const wasCurrent = request.currentRequestId !== null || request.desktopTaskId !== null;
  return {
    message: wasCurrent ? { id: newId(), role: 'assistant', text: stoppedText(request.persian) } : null,
    request: {
      ...request,
      busy: false,
      requestCounter: request.requestCounter + 1,
      currentRequestId: null,
      desktopTaskId: null,
      progress: '',
      proposal: null,
    },
    tasks: tasks.some((task) => ACTIVE_TASK.has(task.status))
      ? tasks.map((task) => (ACTIVE_TASK.has(task.status) ? { ...task, status: 'cancelled' as const } : task))
      : tasks,
  };
}

/** The route line for a `dorv-route` event of the current request. */
export function routeLine(route: { provider: string; ordinal: number; model: string; attempt: number }): string {
  return `${route.provider} · #${route.ordinal} · ${route.model} · ${route.attempt}/6`;
}

/** What a cleared conversation leaves: a new id and no messages. */
export function freshConversation(): { thread: string; messages: ChatMessage[] } {
  return { thread: newId(), messages: [] };
}
