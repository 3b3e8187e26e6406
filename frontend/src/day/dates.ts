import { instantOf } from './schedule';

// How the two tabs show times: in the user's own locale, with the month heading in English.

const DATE_AND_TIME: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };

export function shownTime(instant: number): string {
  return new Date(instant).toLocaleString(undefined, DATE_AND_TIME);
}

/** A task's due time as the list shows it; a text that is no time is shown as it is. */
export function shownDue(due: string): string {
  const instant = instantOf(due);
  return instant === null ? due : shownTime(instant);
}

export interface Month {
  year: number;
  /** 0 for January. */
  month: number;
}

export const monthOf = (date: Date): Month => ({ year: date.getFullYear(), month: date.getMonth() });

export function monthTitle({ year, month }: Month): string {
  return new Date(year, month, 1).toLocaleString('en-US', { month: 'long', year: 'numeric' });
}

export function shiftMonth({ year, month }: Month, by: number): Month {
  const index = year * 12 + month + by;
  return { year: Math.floor(index / 12), month: ((index % 12) + 12) % 12 };
}

/** The empty cells before the first day (weeks start on Sunday) and the number of days. */
export function monthGrid({ year, month }: Month): { blanks: number; days: number } {
  return { blanks: new Date(year, month, 1).getDay(), days: new Date(year, month + 1, 0).getDate() };
}

/** The time field's value for a day of the calendar: that day at 09:00. */
export function morningOf({ year, month }: Month, day: number): string {
  const two = (value: number) => String(value).padStart(2, '0');
  return `${year}-${two(month + 1)}-${two(day)}T09:00`;
}
