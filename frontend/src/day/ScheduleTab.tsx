import { Play, Plus, Trash2 } from 'lucide-react';
import { useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useRequests } from '../request/context';
import { sendsTyped } from '../lib/typed-keys';
import { isActive, type DayTask } from '../state/stored-state';
import { Calendar } from './Calendar';
import { useDay } from './context';
import { shownDue } from './dates';
import type { Repeat } from './schedule';
import './day.css';

const REPEATS: readonly { value: Repeat; label: string }[] = [
  { value: 'once', label: 'Once' },
  { value: 'daily', label: 'Daily' },
  { value: 'weekly', label: 'Weekly' },
];

function TaskRow({ task, busy }: { task: DayTask; busy: boolean }) {
  const { runTask, removeTask } = useDay();
  const active = isActive(task);
  return (
    <li className="task">
      <span className={`task-dot ${task.status}`} aria-hidden="true" />
      <div className="task-text">
        <strong>{task.title}</strong>
        <small className="fine">
          {task.due !== undefined ? shownDue(task.due) : 'From conversation'} · {task.status}
        </small>
      </div>
      {!active && (
        <button type="button" className="icon-button" aria-label="Run task" disabled={busy} onClick={() => runTask(task)}>
          <Play size={14} aria-hidden="true" />
        </button>
      )}
      <button type="button" className="icon-button" aria-label="Remove task" disabled={active} onClick={() => removeTask(task.id)}>
        <Trash2 size={14} aria-hidden="true" />
      </button>
    </li>
  );
}

/** Why "Add task" is off, in words: empty while it is on. */
export function addBlockedReason(title: string, time: string): string {
  const noTitle = title.trim() === '';
  if (noTitle && time === '') return 'To add a task, write what it is and pick a day on the calendar above for its time.';
  if (time === '') return 'No time set yet: pick a day on the calendar above, or enter a date and time.';
  if (noTitle) return 'Write what the task is to add it.';
  return '';
}

const WHY_OFF = 'task-add-why';

/**
 * A space typed in the date and time (as in "06/15/2030, 14:30") moves no part of the field, but the
 * web engine takes it as a page scroll by a screen: the panel would move under the pointer about to
 * click the next control. The field keeps it to itself.
 */
function keepSpaceInField(event: KeyboardEvent<HTMLInputElement>) {
  if (event.key === ' ' && !event.ctrlKey && !event.altKey && !event.metaKey) event.preventDefault();
}

/**
 * While the field is empty it shows "No time set" over its parts, so a person cannot see which part a
 * click lands on: the engine would put the keys into the part under the pointer (the minutes, for a
 * click in the middle) and a date typed from its start would come out wrong. A first click into the
 * empty field starts at its first part, as a focus from the keyboard does.
 */
function startEmptyFieldAtItsFirstPart(event: MouseEvent<HTMLInputElement>) {
  const field = event.currentTarget;
  if (event.button !== 0 || field.value !== '' || document.activeElement === field) return;
  event.preventDefault();
  field.focus();
}

export function ScheduleTab() {
  const { tasks, addTask } = useDay();
  const { busy } = useRequests().state;
  const [title, setTitle] = useState('');
  const [time, setTime] = useState('');
  const [repeat, setRepeat] = useState<Repeat>('once');
  const blocked = addBlockedReason(title, time);
  const add = () => {
    if (addBlockedReason(title, time) !== '') return;
    addTask(title, time, repeat);
    setTitle('');
  };
  return (
    <section>
      <p className="eyebrow">A LITTLE SPACE FOR WHAT MATTERS</p>
      <h1>
        Your day,
        <br />
        <em>a little lighter.</em>
      </h1>
      <Calendar onPick={setTime} />
      <form
        className="task-form"
        onSubmit={(event) => {
          event.preventDefault();
          add();
        }}
      >
        <input className="task-title" aria-label="Task title" placeholder="Something to make time for…" value={title} onChange={(event) => setTitle(event.currentTarget.value)} />
        {/* Empty, the engine draws a grey date that reads as a set one: ours says that none is set. */}
        <span className="task-time" data-empty={time === '' || undefined}>
          <input
            aria-label="Task time"
            type="datetime-local"
            value={time}
            onChange={(event) => setTime(event.currentTarget.value)}
            onKeyDown={keepSpaceInField}
            onMouseDown={startEmptyFieldAtItsFirstPart}
          />
        </span>
        <select aria-label="Repeat task" value={repeat} onChange={(event) => setRepeat(event.currentTarget.value as Repeat)}>
          {REPEATS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <button type="submit" className="icon-button" aria-label="Add task" aria-describedby={WHY_OFF} {...sendsTyped(blocked !== '')}>
          <Plus size={16} aria-hidden="true" />
        </button>
      </form>
      {/* Always there, so that the page does not move under the pointer as the reason goes. */}
      <p id={WHY_OFF} className="fine task-add-why" aria-live="polite">
        {blocked}
      </p>
      <p className="fine">
        At its time, Dorv starts the task by itself — once, daily or weekly — while Dorv is open and has an AI key. Turn on Desktop control for
        tasks on websites, and Start with Windows in Preferences so Dorv is open after a restart. A time missed while Dorv was closed is skipped,
        not run late.
      </p>
      <ul className="task-list" aria-label="Tasks">
        {[...tasks].reverse().map((task) => (
          <TaskRow key={task.id} task={task} busy={busy} />
        ))}
      </ul>
    </section>
  );
}
