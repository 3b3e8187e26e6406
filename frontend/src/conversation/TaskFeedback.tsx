import { useEffect, useState } from 'react';

// What a person sees while a request runs: what is happening, how long since anything changed,
// and a plain note once the wait gets long.

const TEXTS = {
  en: {
    waiting: 'Request received; checking the connection and waiting for the model…',
    since: (seconds: number) => `${seconds}s since the last update`,
    quiet: 'No new response yet; waiting does not mean the task is complete. Free models may have queues or limits.',
    long: 'This response is taking longer. You can stop and check the connection or choose another model.',
  },
  fa: {
    waiting: 'درخواست دریافت شد؛ در حال بررسی اتصال و پاسخ مدل…',
    since: (seconds: number) => `${seconds} ثانیه از آخرین بهروزرسانی`,
    quiet: 'هنوز پاسخ تازهای نرسیده است؛ این انتظار به معنی انجامشدن کار نیست. مدلهای رایگان ممکن است صف یا محدودیت داشته باشند.',
    long: 'این پاسخ طول کشیده است. میتوانی متوقف کنی و وضعیت اتصال یا مدل دیگری را بررسی کنی.',
  },
};

export const QUIET_SECONDS = 15;
export const LONG_SECONDS = 45;

/** The line shown while busy: the progress and the route joined. */
export function feedbackLine(progress: string, route: string): string {
  return [progress, route].filter((part) => part !== '').join(' · ');
}

export function TaskFeedback({ line, persian, onStop }: { line: string; persian: boolean; onStop: () => void }) {
  const texts = persian ? TEXTS.fa : TEXTS.en;
  const [since, setSince] = useState(() => Date.now());
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const start = Date.now();
    setSince(start);
    setNow(start);
  }, [line]);
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, []);
  const seconds = Math.max(0, Math.floor((now - since) / 1000));
  return (
    <div className="task-feedback" dir={persian ? 'rtl' : 'ltr'} role="status">
      <span>{line || texts.waiting}</span>
      <small>{texts.since(seconds)}</small>
      {seconds >= QUIET_SECONDS && <small className="fine">{texts.quiet}</small>}
      {seconds >= LONG_SECONDS && <small className="fine">{texts.long}</small>}
      <button type="button" className="text-button stop" onClick={onStop}>
        Stop
      </button>
    </div>
  );
}
