/** What the pet wears on the day. */
export type Holiday = 'none' | 'christmas' | 'newyear' | 'valentine' | 'halloween' | 'easter';

const DAY_MS = 86_400_000;

/** Easter Sunday of the year as a local date (the anonymous Gregorian algorithm). */
export function easterDate(year: number): Date {
  const a = year % 19;
  const b = Math.floor(year / 100);
  const c = year % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31);
  const day = ((h + l - 7 * m + 114) % 31) + 1;
  return new Date(year, month - 1, day);
}

// Days are counted from the calendar date itself, never from the milliseconds between two local
// midnights: a day that gains or loses an hour to daylight saving would shift the Easter window.
function dayNumber(date: Date): number {
  return Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / DAY_MS;
}

/** The holiday of the local date, if any. */
export function holidayForDate(date: Date): Holiday {
  const month = date.getMonth() + 1;
  const day = date.getDate();
  if (month === 12 && day >= 20 && day <= 26) return 'christmas';
  if ((month === 12 && day >= 30) || (month === 1 && day <= 2)) return 'newyear';
  if (month === 2 && day >= 12 && day <= 14) return 'valentine';
  if (month === 10 && day >= 28) return 'halloween';
  const fromEaster = dayNumber(date) - dayNumber(easterDate(date.getFullYear()));
  // Good Friday to Easter Monday.
  if (fromEaster >= -2 && fromEaster <= 1) return 'easter';
  return 'none';
}
