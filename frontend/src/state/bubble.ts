import { cutToCharacters } from '../rules/index';

export const BUBBLE_CHARACTERS = 88;
export const BUBBLE_MS = 2800;

/** The speech bubble's text: runs of white space as one blank, trimmed, at most 88 characters. */
export function bubbleText(text: string): string {
  return cutToCharacters(text.replace(/\s+/g, ' ').trim(), BUBBLE_CHARACTERS);
}
