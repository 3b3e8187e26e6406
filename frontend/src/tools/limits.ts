import { characterCount, cutToBytes, cutToCharacters } from '../rules/index';
import { SHARED_OUTPUT_OPENING, TURN_BYTES } from '../request/history';
import { used, type Limit } from '../lib/limits';

// What `run_workbench` takes, measured as it measures.
export const SCRIPT_LIMIT: Limit = { measure: 'bytes', max: 10_000 };
export const COMMIT_LIMIT: Limit = { measure: 'bytes', max: 1_000 };
/** The script area takes no more characters than the script may have bytes. */
export const SCRIPT_CHARACTERS = 10_000;

/** How much of a tool's output one press hands over, counted in characters (code points). */
export const SHARED_OUTPUT_CHARACTERS = 8_000;

export interface SharedOutput {
  /** The message the conversation gets, and the next requests carry whole. */
  text: string;
  /** How many characters of the output it holds. */
  characters: number;
  /** Whether that is all of the output. */
  whole: boolean;
}

/**
 * What one press hands over: the first 8,000 characters of the output, and no more than one earlier
 * message of a request may hold in UTF-8 bytes, so that the model reads all of what is shared.
 */
export function sharedOutput(output: string): SharedOutput {
  const part = cutToBytes(cutToCharacters(output, SHARED_OUTPUT_CHARACTERS), TURN_BYTES - used(SHARED_OUTPUT_OPENING, 'bytes'));
  return { text: SHARED_OUTPUT_OPENING + part, characters: characterCount(part), whole: part.length === output.length };
}
