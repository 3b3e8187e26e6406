import type { RouteCandidate, Slot, ToolState } from './types';

// The lists the back-end answers, read entry by entry: an entry that is not what the screens
// expect (null, a number, a field of the wrong type) is skipped, so one odd value costs that entry
// only, never the screen that shows the list. An answer that is no list reads as an empty one.

export type Fields = Record<string, unknown>;

export const isFields = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The entries of `answer` that `fits` accepts. */
export function entriesOf<T>(answer: unknown, fits: (entry: Fields) => boolean): T[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((entry) => isFields(entry) && fits(entry)) as T[];
}

const texts = (value: unknown) => Array.isArray(value) && value.every((item) => typeof item === 'string');
const allOf = (entry: Fields, names: readonly string[], check: (value: unknown) => boolean) => names.every((name) => check(entry[name]));
const isText = (value: unknown) => typeof value === 'string';
const isNumber = (value: unknown) => typeof value === 'number' && Number.isFinite(value);

/** The strings of a list answer (model ids). */
export const textsOf = (answer: unknown): string[] => (Array.isArray(answer) ? answer.filter(isText) : []);

const SLOT_TEXTS = ['id', 'provider', 'nickname', 'masked', 'costMode', 'quotaGroup', 'creditLabel', 'status'] as const;
const SLOT_LISTS = ['models', 'visionModels', 'freeModels'] as const;

export const slotsOf = (answer: unknown): Slot[] =>
  entriesOf<Slot>(answer, (entry) => allOf(entry, SLOT_TEXTS, isText) && allOf(entry, SLOT_LISTS, texts) && isNumber(entry.ordinal));

export const toolStatesOf = (answer: unknown): ToolState[] =>
  entriesOf<ToolState>(answer, (entry) => isText(entry.name) && typeof entry.installed === 'boolean');

export const routeCandidatesOf = (answer: unknown): RouteCandidate[] =>
  entriesOf<RouteCandidate>(answer, (entry) => allOf(entry, ['slotId', 'provider', 'model'], isText));
