import { cutToCharacters } from '../rules/index';
import type { Limit } from '../lib/limits';
import { HISTORY_CHARACTERS } from '../request/history';

// What `run_workbench` takes, measured as it measures.
export const SCRIPT_LIMIT: Limit = { measure: 'bytes', max: 10_000 };
export const COMMIT_LIMIT: Limit = { measure: 'bytes', max: 1_000 };
/** The script area takes no more characters than the script may have bytes. */
export const SCRIPT_CHARACTERS = 10_000;

export const SHARED_PREFIX = 'Output shared by user:\n';
// A shared output becomes one assistant message, and a request carries each earlier message cut to
// 2,000 characters: more than that never reaches the model, so no more is handed over.
export const SHARED_OUTPUT_CHARACTERS = HISTORY_CHARACTERS - [...SHARED_PREFIX].length;

export function sharedOutput(output: string): string {
  return SHARED_PREFIX + cutToCharacters(output, SHARED_OUTPUT_CHARACTERS);
}
