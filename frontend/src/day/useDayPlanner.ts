import { useMemo, type Dispatch } from 'react';
import type { AttachmentSource, Requests } from '../request/useRequest';
import type { DayEvent, DayRecords } from '../state/day-records';
import { newId, type DayTask } from '../state/stored-state';
import type { DayValue } from './context';
import type { Repeat } from './schedule';
import { useDueTasks } from './useDueTasks';

export interface DayPlannerWorld {
  day: DayRecords;
  tellDay: Dispatch<DayEvent>;
  requests: Pick<Requests, 'state' | 'send' | 'setComposer'>;
  connections: number;
  intake: AttachmentSource['phase'];
  /** Opens the conversation tab in the full panel, and the dock's chat when asked. */
  openChat: (dock: 'tab-only' | 'with-dock') => void;
  openDockChat: () => void;
  playSuccess: () => void;
}

/** The planner's state and handlers for the two tabs, and the runner that starts due tasks. */
export function useDayPlanner(world: DayPlannerWorld): DayValue {
  const { day, tellDay, requests, openChat, openDockChat, playSuccess } = world;
  const { tasks, results } = day;
  useDueTasks({
    tasks,
    tellDay,
    request: requests.state,
    connections: world.connections,
    intake: world.intake,
    send: requests.send,
    openDockChat,
  });
  const { send, setComposer } = requests;
  return useMemo(
    () => ({
      tasks,
      results,
      addTask: (title: string, due: string, repeat: Repeat) => {
        const task: DayTask = { id: newId(), title: title.trim(), status: 'queued', createdAt: Date.now(), due, repeat, steps: 0 };
        tellDay({ type: 'added', task });
        playSuccess();
      },
      removeTask: (id: string) => tellDay({ type: 'removed', id }),
      runTask: (task: DayTask) => {
        openChat('tab-only');
        send(task.title, { taskId: task.id });
      },
      removeResult: (id: string) => tellDay({ type: 'resultRemoved', id }),
      askInChat: (text: string) => {
        setComposer(text);
        openChat('with-dock');
      },
    }),
    [tasks, results, tellDay, send, setComposer, openChat, playSuccess],
  );
}
