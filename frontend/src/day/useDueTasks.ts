import { useCallback, useEffect, useRef, type Dispatch } from 'react';
import type { RequestState, SendOptions } from '../request/machine';
import { fileArriving, type AttachmentSource } from '../request/useRequest';
import { withDueUsed, type DayEvent } from '../state/day-records';
import type { DayTask } from '../state/stored-state';
import { dueStep, RUNNER_INTERVAL_MS } from './runner';

export interface DueTaskWorld {
  tasks: DayTask[];
  tellDay: Dispatch<DayEvent>;
  request: RequestState;
  connections: number;
  /** Where the file intake is: a file dragged over the panel or being read holds the runner. */
  intake: AttachmentSource['phase'];
  send: (text: string, options: SendOptions) => boolean;
  openDockChat: () => void;
}

/** The user is in the middle of something a request would sweep away: a proposal waits for approval,
 * browser or Continue cards ask for a choice, a chosen way to help waits for Desktop control to be
 * turned on, or a file is on its way in. */
function userDeciding(request: RequestState, intake: AttachmentSource['phase']): boolean {
  const { proposal, desktop } = request;
  return proposal !== null || desktop.cards.length > 0 || desktop.pendingChoice !== null || fileArriving(intake);
}

/** Starts planned tasks at their time: a check at once and every 30 s, begun again whenever anything
 * it waits on changes, so a task held back by a running request goes as soon as that ends. */
export function useDueTasks(world: DueTaskWorld): void {
  const live = useRef(world);
  live.current = world;

  const check = useCallback(() => {
    const { tasks, tellDay, request, connections, intake, send, openDockChat } = live.current;
    const step = dueStep(tasks, {
      now: Date.now(),
      busy: request.busy,
      switching: request.desktop.switching,
      connections,
      userDeciding: userDeciding(request, intake),
    });
    if (!step) return;
    const { id, lastRun, due } = step.task;
    // The occurrence is used up before the send, so one refused for want of a key is not retried;
    // the next check sees it used up even before the page has drawn the change.
    live.current = { ...live.current, tasks: withDueUsed(tasks, id, lastRun, due) };
    tellDay({ type: 'dueUsed', id, lastRun, due });
    if (!step.run) return;
    openDockChat();
    send(step.task.title, { taskId: id, source: 'timer' });
  }, []);

  const { tasks, request, connections, intake } = world;
  const deciding = userDeciding(request, intake);
  useEffect(() => {
    check();
    const timer = window.setInterval(check, RUNNER_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [check, tasks, request.busy, request.desktop.switching, connections, deciding]);
}
