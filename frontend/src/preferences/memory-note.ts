// How much room the personal memory note has. The back-end keeps at most 8,000 bytes of UTF-8 and
// no NUL character, so the page counts the same bytes: a Persian letter takes two, most emoji four.

export const MEMORY_NOTE_LIMIT = 8000;

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

export interface NoteRoom {
  /** Bytes still free; negative when the note is over the limit. */
  left: number;
  /** Whether the back-end will take the note as it is. */
  fits: boolean;
  /** The line shown under the note. */
  text: string;
}

const bytes = (count: number) => `${count.toLocaleString('en-US')} ${count === 1 ? 'byte' : 'bytes'}`;

export function noteRoom(notes: string): NoteRoom {
  const left = MEMORY_NOTE_LIMIT - utf8Length(notes);
  if (notes.includes('\0')) return { left, fits: false, text: 'The note cannot hold a NUL character.' };
  if (left < 0) return { left, fits: false, text: `${bytes(-left)} over the limit of ${bytes(MEMORY_NOTE_LIMIT)}.` };
  return { left, fits: true, text: `${bytes(left)} left of ${bytes(MEMORY_NOTE_LIMIT)}.` };
}
