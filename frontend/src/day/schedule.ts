import type { DayTask } from '../state/stored-state';

// Due times are the user's own wall-clock times ("YYYY-MM-DDTHH:MM", as a date-time field gives
// them). A repeating task moves on by calendar days and keeps its hour and minute, so a daylight-
// saving change never shifts it: adding 24 hours would turn a daily 02:30 into 03:30 for good.

const DAY_MS = 86_400_000;
const MINUTE_MS = 60_000;
/** The longest a clock change can skip; a gap is never searched further back than this. */
const LONGEST_GAP_MINUTES = 180;
const LOCAL_TIME = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/;

export type Repeat = DayTask['repeat'];

interface LocalTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

const two = (value: number) => String(value).padStart(2, '0');

export function parseLocal(text: string): LocalTime | null {
  const match = LOCAL_TIME.exec(text);
  if (!match) return null;
  const [year, month, day, hour, minute] = match.slice(1).map(Number);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return null;
  return { year, month, day, hour, minute };
}

export function formatLocal(time: LocalTime): string {
  return `${String(time.year).padStart(4, '0')}-${two(time.month)}-${two(time.day)}T${two(time.hour)}:${two(time.minute)}`;
}

/** The local wall-clock text of an instant. */
export function localText(instant: number): string {
  const date = new Date(instant);
  return formatLocal({
    year: date.getFullYear(),
    month: date.getMonth() + 1,
    day: date.getDate(),
    hour: date.getHours(),
    minute: date.getMinutes(),
  });
}

/** The instant of a local time; on a day that lacks it (clocks sprang forward), the first minute after the gap. */
export function instantOf(text: string): number | null {
  const time = parseLocal(text);
  if (!time) return null;
  const wanted = formatLocal(time);
  let instant = new Date(time.year, time.month - 1, time.day, time.hour, time.minute).getTime();
  if (localText(instant) === wanted) return instant;
  // Inside a gap the date lands past it by the gap's length: walk back to where the gap ends.
  for (let step = 0; step < LONGEST_GAP_MINUTES && localText(instant - MINUTE_MS) > wanted; step++) instant -= MINUTE_MS;
  return instant;
}

/** The same wall-clock time a number of calendar days later. */
export function addDays(text: string, days: number): string {
  const time = parseLocal(text);
  if (!time) return text;
  const date = new Date(Date.UTC(time.year, time.month - 1, time.day) + days * DAY_MS);
  return formatLocal({ ...time, year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate() });
}

/** Where a task's due time moves once an occurrence was started or skipped: a `once` task keeps it;
 * a daily or weekly one moves by whole days to its first time later than now. */
export function nextDue(due: string, repeat: Repeat, now: number): string {
  if (repeat === 'once') return due;
  const instant = instantOf(due);
  if (instant === null) return due;
  const period = repeat === 'daily' ? 1 : 7;
  // Jump close to now in one go, then step: a task months late does not walk every day.
  const behind = Math.max(0, Math.floor((now - instant) / (period * DAY_MS)) - 1);
  let next = addDays(due, behind * period);
  do next = addDays(next, period);
  while ((instantOf(next) ?? Infinity) <= now);
  return next;
}
