import { cutToCharacters } from '../rules/index';
import type { Limit } from '../lib/limits';

// What `run_workbench` takes, measured as it measures.
export const SCRIPT_LIMIT: Limit = { measure: 'bytes', max: 10_000 };
export const COMMIT_LIMIT: Limit = { measure: 'bytes', max: 1_000 };
/** The script area takes no more characters than the script may have bytes. */
export const SCRIPT_CHARACTERS = 10_000;

export const SHARED_PREFIX = 'Output shared by user:\n';
/** How much of a tool's output one press hands over, counted in characters (code points). */
export const SHARED_OUTPUT_CHARACTERS = 8_000;

export function sharedOutput(output: string): string {
  return SHARED_PREFIX + cutToCharacters(output, SHARED_OUTPUT_CHARACTERS);
}
