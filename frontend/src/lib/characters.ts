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
