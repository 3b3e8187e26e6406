import { describe, expect, it } from 'vitest';
import { easterDate, holidayForDate } from '../../src/pet/holiday';

// The calendar reads local dates, so this file runs once in each of several time zones (see the
// test projects in vite.config.ts). Sydney and Santiago leave daylight saving on Easter Sunday 2026,
// and Berlin starts it on Easter Sunday 2027: days of 23 and 25 hours around the Easter window.
const zone = process.env.TZ;

const EASTER: [number, number, number][] = [
  [2008, 3, 23],
  [2019, 4, 21],
  [2024, 3, 31],
  [2025, 4, 20],
  [2026, 4, 5],
  [2027, 3, 28],
  [2028, 4, 16],
  [2038, 4, 25],
];

const local = (year: number, month: number, day: number, hour = 0, minute = 0) => new Date(year, month - 1, day, hour, minute);
const dayAfter = (date: Date, days: number) => local(date.getFullYear(), date.getMonth() + 1, date.getDate() + days);

describe(`the holiday calendar in ${zone ?? 'the machine time zone'}`, () => {
  it('runs in the time zone it was started for', () => {
    if (zone) expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(zone);
  });

  it.each(EASTER)('Easter %i falls on %i/%i, and the window runs Good Friday to Easter Monday', (year, month, day) => {
    const sunday = easterDate(year);
    expect([sunday.getFullYear(), sunday.getMonth() + 1, sunday.getDate()]).toEqual([year, month, day]);
    expect(sunday.getDay()).toBe(0);
    const window = [-3, -2, -1, 0, 1, 2].map((offset) => holidayForDate(dayAfter(sunday, offset)));
    expect(window).toEqual(['none', 'easter', 'easter', 'easter', 'easter', 'none']);
  });

  it.each([
    // The days that the millisecond difference of local midnights lost to daylight saving.
    ['Easter Monday 2026 late in the evening', local(2026, 4, 6, 23, 30), 'easter'],
    ['Good Friday 2026 just after midnight', local(2026, 4, 3, 0, 5), 'easter'],
    ['Saturday before Easter 2027', local(2027, 3, 27, 12), 'easter'],
    ['Easter Monday 2027', local(2027, 3, 29, 8), 'easter'],
    ['the Tuesday after Easter 2027', local(2027, 3, 30, 0), 'none'],
  ] as const)('%s is %s', (_name, date, holiday) => {
    expect(holidayForDate(date)).toBe(holiday);
  });

  it.each([
    [12, 19, 'none'],
    [12, 20, 'christmas'],
    [12, 25, 'christmas'],
    [12, 26, 'christmas'],
    [12, 27, 'none'],
    [12, 29, 'none'],
    [12, 30, 'newyear'],
    [12, 31, 'newyear'],
    [1, 1, 'newyear'],
    [1, 2, 'newyear'],
    [1, 3, 'none'],
    [2, 11, 'none'],
    [2, 12, 'valentine'],
    [2, 14, 'valentine'],
    [2, 15, 'none'],
    [10, 27, 'none'],
    [10, 28, 'halloween'],
    [10, 31, 'halloween'],
    [11, 1, 'none'],
  ] as const)('%i/%i of 2026 and 2027 is %s', (month, day, holiday) => {
    for (const year of [2026, 2027]) {
      expect(holidayForDate(local(year, month, day, 0))).toBe(holiday);
      expect(holidayForDate(local(year, month, day, 23, 59))).toBe(holiday);
    }
  });
});
