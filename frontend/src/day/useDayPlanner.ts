import { useMemo, type Dispatch, type SetStateAction } from 'react';
import type { AttachmentSource, Requests } from '../request/useRequest';
import { newId, type DayTask, type ResultReceipt } from '../state/stored-state';
import type { DayValue } from './context';
import { isActive } from './runner';
import type { Repeat } from './schedule';
import { useDueTasks } from './useDueTasks';

export interface DayPlannerWorld {
  tasks: DayTask[];
  setTasks: Dispatch<SetStateAction<DayTask[]>>;
  results: ResultReceipt[];
  setResults: Dispatch<SetStateAction<ResultReceipt[]>>;
  requests: Requests;
  connections: number;
  intake: AttachmentSource['phase'];
  /** Opens the conversation tab in the full panel, and the dock's chat when asked. */
  openChat: (dock: 'tab-only' | 'with-dock') => void;
  openDockChat: () => void;
  playSuccess: () => void;
}

/** The planner's state and handlers for the two tabs, and the runner that starts due tasks. */
export function useDayPlanner(world: DayPlannerWorld): DayValue {
  const { tasks, setTasks, results, setResults, requests, openChat, openDockChat, playSuccess } = world;
  useDueTasks({
    tasks,
    setTasks,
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
        setTasks((list) => [...list, task]);
        playSuccess();
      },
      removeTask: (id: string) => setTasks((list) => list.filter((task) => task.id !== id || isActive(task))),
      runTask: (task: DayTask) => {
        openChat('tab-only');
        send(task.title, { taskId: task.id });
      },
      removeResult: (id: string) => setResults((list) => list.filter((receipt) => receipt.id !== id)),
      askInChat: (text: string) => {
        setComposer(text);
        openChat('with-dock');
      },
    }),
    [tasks, results, setTasks, setResults, send, setComposer, openChat, playSuccess],
  );
}
