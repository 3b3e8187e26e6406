import { characterCount } from '../lib/characters';

// How much room the personal memory note has. The text area takes 4,000 characters; the back-end
// keeps at most 8,000 bytes of UTF-8 and no NUL character. Most letters take one or two bytes, so the
// characters are what a person meets; a note of three- or four-byte characters meets the bytes first,
// and the page says so before Save.

export const MEMORY_NOTE_CHARACTERS = 4000;
export const MEMORY_NOTE_LIMIT = 8000;

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

export interface NoteRoom {
  /** Whether the back-end will take the note as it is. */
  fits: boolean;
  /** The line shown under the note. */
  text: string;
}

const count = (value: number, unit: string) => `${value.toLocaleString('en-US')} ${unit}${value === 1 ? '' : 's'}`;

export function noteRoom(notes: string): NoteRoom {
  if (notes.includes('\0')) return { fits: false, text: 'The note cannot hold a NUL character.' };
  const overBytes = utf8Length(notes) - MEMORY_NOTE_LIMIT;
  if (overBytes > 0) {
    return { fits: false, text: `${count(overBytes, 'byte')} over the limit of ${count(MEMORY_NOTE_LIMIT, 'byte')}.` };
  }
  const left = MEMORY_NOTE_CHARACTERS - characterCount(notes);
  if (left < 0) return { fits: true, text: `${count(-left, 'character')} over the ${count(MEMORY_NOTE_CHARACTERS, 'character')} the field takes.` };
  return { fits: true, text: `${count(left, 'character')} left of ${count(MEMORY_NOTE_CHARACTERS, 'character')}.` };
}
