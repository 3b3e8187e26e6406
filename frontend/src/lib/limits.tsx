// A field the back-end measures: how much of its limit is left, counted the way the back-end counts:
// bytes of UTF-8, or characters as code points.

import { characterCount, cutToCharacters } from './characters';

const encoder = new TextEncoder();

export type Measure = 'bytes' | 'characters';

export interface Limit {
  measure: Measure;
  max: number;
}

export function used(text: string, measure: Measure): number {
  if (measure === 'bytes') return encoder.encode(text).length;
  return characterCount(text);
}

const isHighHalf = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLowHalf = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/**
 * What a field that takes at most `max` characters keeps of an edit, counting characters as code
 * points (the field's own length limit counts UTF-16 units, so an emoji would count twice). Like that
 * limit, it only cuts what the edit put in: text that is already longer stays until the user shortens it.
 */
export function keepWithin(previous: string, next: string, max: number): string {
  const grown = characterCount(next);
  if (grown <= max || grown <= characterCount(previous)) return next;
  let start = 0;
  const shorter = Math.min(previous.length, next.length);
  while (start < shorter && previous.charCodeAt(start) === next.charCodeAt(start)) start += 1;
  if (start > 0 && isHighHalf(next.charCodeAt(start - 1))) start -= 1;
  let tail = 0;
  while (tail < shorter - start && previous.charCodeAt(previous.length - 1 - tail) === next.charCodeAt(next.length - 1 - tail)) tail += 1;
  if (tail > 0 && isLowHalf(next.charCodeAt(next.length - tail))) tail -= 1;
  const before = next.slice(0, start);
  const after = next.slice(next.length - tail);
  const inserted = next.slice(start, next.length - tail);
  const room = max - characterCount(before) - characterCount(after);
  return before + cutToCharacters(inserted, room) + after;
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
  onChange: (value: string) => void;
}

/** The change handler of a field that takes at most `max` characters. */
export function withinCharacters(value: string, max: number, onChange: (value: string) => void) {
  return (event: { currentTarget: { value: string } }) => onChange(keepWithin(value, event.currentTarget.value, max));
}

/**
 * A text area under its label, with what is left of its limit below it. A limit in characters is
 * the most the area takes; one in bytes is only shown, the field's owner says what an over-long text blocks.
 */
export function MeasuredArea({ label, name, id, value, limit, onChange }: MeasuredAreaProps) {
  return (
    <>
      <label className="field">
        <span>{label}</span>
        <textarea
          aria-label={name}
          aria-describedby={`${id}-left`}
          value={value}
          onChange={limit.measure === 'characters' ? withinCharacters(value, limit.max, onChange) : (event) => onChange(event.currentTarget.value)}
        />
      </label>
      <LeftNote id={`${id}-left`} text={value} limit={limit} />
    </>
  );
}
