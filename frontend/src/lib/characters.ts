/**
 * The first `limit` characters of a text, counting code points as the back-end does. A cut by
 * UTF-16 units could end between the two halves of a surrogate pair; the lone half left behind is
 * not valid UTF-8, and the back-end refuses every request that carries it (for as long as the text
 * sits in the history that goes with each request).
 */
export function cutToCharacters(text: string, limit: number): string {
  const wanted = Math.max(0, Math.floor(limit));
  // A text of at most `wanted` units has at most `wanted` code points.
  if (text.length <= wanted) return text;
  let units = 0;
  let counted = 0;
  for (const character of text) {
    if (counted === wanted) break;
    units += character.length;
    counted += 1;
  }
  return text.slice(0, units);
}

/** How many characters (code points) a text holds. */
export function characterCount(text: string): number {
  let counted = 0;
  for (const _ of text) counted += 1;
  return counted;
}

const utf8Width = (codePoint: number) => (codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4);

/** The longest start of a text, whole code points only, that takes at most `limit` bytes of UTF-8. */
export function cutToBytes(text: string, limit: number): string {
  let bytes = 0;
  let units = 0;
  for (const character of text) {
    bytes += utf8Width(character.codePointAt(0) ?? 0);
    if (bytes > limit) break;
    units += character.length;
  }
  return text.slice(0, units);
}
