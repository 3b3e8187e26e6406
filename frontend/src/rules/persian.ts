/** True when the text holds a character of the Arabic block (U+0600 to U+06FF). */
export function isPersian(text: string): boolean {
  return /[\u0600-\u06FF]/.test(text);
}

const ZERO_WIDTH_NON_JOINER = /\u200C/g;

/** Lower case, with zero-width non-joiners as blanks, so that joined and spaced spellings match. */
export function foldJoiners(text: string): string {
  return text.toLowerCase().replace(ZERO_WIDTH_NON_JOINER, ' ');
}

/**
 * As `foldJoiners`, and the Arabic forms of yeh and kaf (which Arabic keyboards type) become the
 * Persian ones the word lists are written with.
 */
export function foldPersian(text: string): string {
  return foldJoiners(text).replace(/\u064A/g, '\u06CC').replace(/\u0643/g, '\u06A9');
}

/** True when the text contains any of the words (already in the folded form). */
export function containsAny(text: string, words: readonly string[]): boolean {
  return words.some((word) => text.includes(word));
}
