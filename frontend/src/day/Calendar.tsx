import { ChevronLeft, ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { monthGrid, monthOf, monthTitle, morningOf, shiftMonth } from './dates';

const WEEKDAYS = ['S', 'M', 'T', 'W', 'T', 'F', 'S'];

/** A month at a time, starting at this one; a day sets the task's time to that day at 09:00. */
export function Calendar({ onPick }: { onPick: (time: string) => void }) {
  const [shown, setShown] = useState(() => monthOf(new Date()));
  const today = new Date();
  const { blanks, days } = monthGrid(shown);
  const isToday = (day: number) => shown.year === today.getFullYear() && shown.month === today.getMonth() && day === today.getDate();
  return (
    <div className="calendar">
      <div className="calendar-head">
        <button type="button" className="icon-button" aria-label="Previous month" onClick={() => setShown((month) => shiftMonth(month, -1))}>
          <ChevronLeft size={16} aria-hidden="true" />
        </button>
        <h2 aria-live="polite">{monthTitle(shown)}</h2>
        <button type="button" className="icon-button" aria-label="Next month" onClick={() => setShown((month) => shiftMonth(month, 1))}>
          <ChevronRight size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="calendar-grid">
        {WEEKDAYS.map((label, index) => (
          <span key={index} className="weekday" aria-hidden="true">
            {label}
          </span>
        ))}
        {Array.from({ length: blanks }, (_, index) => (
          <span key={`blank-${index}`} />
        ))}
        {Array.from({ length: days }, (_, index) => {
          const day = index + 1;
          return (
            <button
              key={day}
              type="button"
              className={isToday(day) ? 'day today' : 'day'}
              aria-current={isToday(day) ? 'date' : undefined}
              onClick={() => onPick(morningOf(shown, day))}
            >
              {day}
            </button>
          );
        })}
      </div>
    </div>
  );
}
