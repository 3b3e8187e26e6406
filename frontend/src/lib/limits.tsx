// A field the back-end measures: how much of its limit is left, counted the way the back-end counts:
// bytes of UTF-8, or characters as code points.

const encoder = new TextEncoder();

export type Measure = 'bytes' | 'characters';

export interface Limit {
  measure: Measure;
  max: number;
}

export function used(text: string, measure: Measure): number {
  if (measure === 'bytes') return encoder.encode(text).length;
  let counted = 0;
  for (const _ of text) counted += 1;
  return counted;
}

/** How much of the limit the text leaves; below zero when it is over. */
export function left(text: string, limit: Limit): number {
  return limit.max - used(text, limit.measure);
}

const NUMBER = new Intl.NumberFormat('en-US');

/** The fine line under a measured field: what is left, or by how much the text is over. */
export function LeftNote({ id, text, limit }: { id: string; text: string; limit: Limit }) {
  const rest = left(text, limit);
  const unit = (count: number) => (limit.measure === 'bytes' ? 'byte' : 'character') + (count === 1 ? '' : 's');
  return (
    <p id={id} className={rest < 0 ? 'fine over-limit' : 'fine'}>
      {rest < 0
        ? `${NUMBER.format(-rest)} ${unit(-rest)} over the limit of ${NUMBER.format(limit.max)}`
        : `${NUMBER.format(rest)} ${unit(rest)} left`}
    </p>
  );
}

export function formatCount(value: number): string {
  return NUMBER.format(value);
}

export interface MeasuredAreaProps {
  /** The visible label; `name` is the assistive one when it differs. */
  label: string;
  name?: string;
  id: string;
  value: string;
  limit: Limit;
  /** The most characters the area takes; the limit's own number unless given. */
  maxLength?: number;
  onChange: (value: string) => void;
}

/** A text area under its label, with what is left of its limit below it. */
export function MeasuredArea({ label, name, id, value, limit, maxLength, onChange }: MeasuredAreaProps) {
  return (
    <>
      <label className="field">
        <span>{label}</span>
        <textarea
          aria-label={name}
          aria-describedby={`${id}-left`}
          maxLength={maxLength ?? limit.max}
          value={value}
          onChange={(event) => onChange(event.currentTarget.value)}
        />
      </label>
      <LeftNote id={`${id}-left`} text={value} limit={limit} />
    </>
  );
}
