import { forgetPageStorage, heldPageStorage, pageStorageWrittenBack } from '../shell/commands';
import { writeBackHeld } from '../state/storage';

/**
 * Tells the program the held entries are in the storage again; settles once the engine's database
 * has them all, or the program stopped waiting for that.
 */
export const sayWrittenBack = (): Promise<unknown> => pageStorageWrittenBack().catch(() => false);

/** The entries of the program's answer that are text; null when it holds none. */
export function heldEntries(answer: unknown): Record<string, string> | null {
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) return null;
  return Object.fromEntries(Object.entries(answer).filter((entry): entry is [string, string] => typeof entry[1] === 'string'));
}

/**
 * A run was killed while the page's storage was dropped after a removal: the program held what the
 * page keeps, drops the storage again at start (the drop may never have happened) and hands the
 * entries back; they go back through a drop of the page's own, as after a removal, before anything
 * reads the storage. A refusal leaves the storage as it is.
 */
export async function writeBackHeldStorage(): Promise<void> {
  let entries: Record<string, string> | null;
  try {
    entries = heldEntries(await heldPageStorage());
  } catch {
    return;
  }
  if (entries) await writeBackHeld(entries, { drop: forgetPageStorage, writtenBack: sayWrittenBack });
}
