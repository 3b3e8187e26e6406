// Local storage that never throws. A browser can refuse storage altogether (a SecurityError on the
// first touch) or refuse one write (the quota is full); either way the panel keeps working with
// what it has in memory. Keys whose loss the user would notice report the first failed write, once.

export const STORAGE_KEYS = {
  settings: 'dorv.settings',
  results: 'dorv.results',
  tasks: 'dorv.tasks',
  thread: 'dorv.thread',
  messages: 'dorv.messages',
  dockPinned: 'dorv.dock.pinned',
  welcomed: 'dorv.welcomed',
  accountName: 'dorv.account.name',
  // Written by earlier builds only; removed at start.
  earlierConversations: 'dorv.conversations',
} as const;

/** The text `dorv.welcomed` holds once the first greeting has been shown. */
export const WELCOMED = 'yes';

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

/** The user's own choices: losing one of these is worth telling. */
const SETTING_KEYS: ReadonlySet<StorageKey> = new Set([STORAGE_KEYS.settings, STORAGE_KEYS.tasks, STORAGE_KEYS.dockPinned]);

export const SETTINGS_NOT_SAVED = 'Your settings could not be saved on this computer. They last until Dorv closes.';

let onLostSetting: ((text: string) => void) | undefined;
let lossReported = false;
let lossUntold = false;

/** Where the one message about an unsaved setting goes (the shell's notice); a loss before this is told now. */
export function reportLostSettingsTo(report: ((text: string) => void) | undefined): void {
  onLostSetting = report;
  if (report && lossUntold) {
    lossUntold = false;
    report(SETTINGS_NOT_SAVED);
  }
}

function storage(): Storage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored text, or null when the key is missing or storage cannot be read. */
export function readStored(key: StorageKey): string | null {
  if (held?.has(key)) return held.get(key) ?? null;
  let shown: string | null = null;
  try {
    shown = storage()?.getItem(key) ?? null;
  } catch {
    // Read as missing, or as the page last wrote it back.
  }
  return shown ?? untilCommitted?.entries.get(key) ?? null;
}

/** The stored JSON value; null for a missing key, unreadable JSON or storage that cannot be read. */
export function readStoredJson(key: StorageKey): unknown {
  const text = readStored(key);
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** Stores the text; false when storage refused it. */
export function writeStored(key: StorageKey, text: string): boolean {
  let saved = false;
  try {
    const target = storage();
    if (target && held) {
      held.set(key, text);
      saved = true;
    } else if (target) {
      target.setItem(key, text);
      untilCommitted?.entries.set(key, text);
      saved = true;
    }
  } catch {
    saved = false;
  }
  if (!saved && SETTING_KEYS.has(key) && !lossReported) {
    lossReported = true;
    if (onLostSetting) onLostSetting(SETTINGS_NOT_SAVED);
    else lossUntold = true;
  }
  return saved;
}

// From a removal until the storage has been dropped, what the page writes waits here (a removed
// key as null): the removal must not reach the engine's storage before the program holds what the
// page keeps, or a kill in between would leave the removed text in the engine's files with nothing
// at the next start to drop them.
let held: Map<string, string | null> | null = null;
let dropsDue = 0;

// From a write-back until the program says the engine's database has every key of it: what the
// page keeps, as the page last wrote it. Some moments after the page's copy of the storage showed a
// drop, the engine can empty that copy once more and fill it again from its own storage, which then
// lacks what the page wrote back first; the write of a value the copy still shows is passed over
// meanwhile. So the page reads a key its copy lost from here, and writes it again once the copy
// shows it gone. A value the copy shows is never written over: the copy only ever loses entries.
let untilCommitted: { entries: Map<string, string> } | null = null;
let drops: Promise<void> = Promise.resolve();

/** Keeps the page's writes in memory until the next drop: called as something is removed, before the removal is written. */
export function holdStorageWrites(): void {
  held ??= new Map();
}

function entriesOf(target: Storage): Map<string, string> {
  const entries = new Map<string, string>();
  for (let index = 0; index < target.length; index += 1) {
    const key = target.key(index);
    const text = key === null ? null : target.getItem(key);
    if (key !== null && text !== null) entries.set(key, text);
  }
  return entries;
}

/**
 * Writes the value even where the page's copy of the storage already shows it. Right after a drop
 * the page's copy may still show what the engine has dropped, and the engine passes over a write of
 * the value that copy shows: removed first, the value is always written.
 */
function writeAgain(target: Storage, key: string, text: string): void {
  try {
    target.removeItem(key);
    target.setItem(key, text);
  } catch {
    // A value the storage refuses now is the page's in memory still, and written at its next change.
  }
}

/** Makes the storage hold exactly `entries`. */
function writeEntries(target: Storage, entries: ReadonlyMap<string, string>): void {
  for (const key of [...entriesOf(target).keys()].filter((key) => !entries.has(key))) target.removeItem(key);
  for (const [key, text] of entries) writeAgain(target, key, text);
}

/**
 * The page's side of a drop: the program holds `kept`, then drops the storage; the page writes back
 * and says so, and the answer comes once the engine's database has it all.
 */
export interface StorageDrop {
  drop: (kept: Record<string, string>) => Promise<void>;
  writtenBack: () => unknown;
}

// Set in the storage just before each drop, and never kept. The engine answers a drop before the
// page's copy of the storage has heard of it: until then that copy shows what was dropped, and what
// the page writes through it is lost, the copy then emptied. Once the copy shows none of what it
// showed before the drop, it is the engine's new storage, and what is written back stays. The mark
// tells that of a storage that showed nothing else; a write made just before a drop can reach the
// engine after it, so the mark may stay in the new storage, and it is not looked at otherwise.
const DROP_MARK = 'dorv.dropping';
// How long the page waits for its copy to show the drop before it writes back all the same (the
// program then keeps what it holds for the next start); a loaded machine shows it within moments.
const DROP_SHOWN_BOUND_MS = 10_000;
const DROP_LOOK_AGAIN_MS = 20;

function markDrop(target: Storage): void {
  try {
    target.setItem(DROP_MARK, '1');
  } catch {
    // A storage that refuses the mark shows the drop at once; the program still holds what is kept.
  }
}

/** Resolves once the page's copy shows none of `shownBefore`, the keys it showed before the drop. */
function dropShown(target: Storage, shownBefore: readonly string[]): Promise<void> {
  const watched = shownBefore.length > 0 ? shownBefore : [DROP_MARK];
  const until = Date.now() + DROP_SHOWN_BOUND_MS;
  return new Promise((resolve) => {
    const look = () => {
      let shown = true;
      try {
        shown = watched.every((key) => target.getItem(key) === null);
      } catch {
        // Nothing can be read: nothing more will show.
      }
      if (shown || Date.now() >= until) resolve();
      else setTimeout(look, DROP_LOOK_AGAIN_MS);
    };
    look();
  });
}

/**
 * Has the program hold `kept` and drop the storage, waits until the page's copy shows the drop,
 * then makes the storage hold `kept` again and says so. A refused drop leaves the storage as it was,
 * and the same values are written.
 */
async function dropAndWriteBack(target: Storage, kept: ReadonlyMap<string, string>, { drop, writtenBack }: StorageDrop): Promise<void> {
  let shownBefore: string[] = [];
  try {
    shownBefore = [...entriesOf(target).keys()].filter((key) => key !== DROP_MARK);
  } catch {
    // Nothing can be read: the mark alone tells.
  }
  // What an earlier write-back keeps until committed is in `kept` already.
  untilCommitted = null;
  markDrop(target);
  let dropped = true;
  try {
    await drop(Object.fromEntries(kept));
  } catch {
    // Not dropped: the storage still holds what it held, and writing it again changes nothing.
    dropped = false;
  }
  if (dropped) await dropShown(target, shownBefore);
  try {
    writeEntries(target, kept);
  } catch {
    // A storage that refuses now keeps what it had; the page's state is still in memory.
  }
  if (dropped) keepUntilCommitted(target, kept, writtenBack);
}

/** Writes again what the copy of the storage lost of `entries`; a storage that refuses keeps its copy. */
function writeLost(target: Storage, entries: ReadonlyMap<string, string>): void {
  for (const [key, text] of entries) {
    let lost: boolean;
    try {
      lost = target.getItem(key) === null;
    } catch {
      return;
    }
    if (lost) writeAgain(target, key, text);
  }
}

/**
 * Keeps `entries` as written back until the program answers that the engine's database has them,
 * writing again whatever the page's copy loses meanwhile. While the page holds its writes for a
 * drop, nothing is written; that drop keeps these entries.
 */
function keepUntilCommitted(target: Storage, entries: ReadonlyMap<string, string>, writtenBack: () => unknown): void {
  const guard = { entries: new Map(entries) };
  untilCommitted = guard;
  const look = () => {
    if (untilCommitted !== guard) return;
    if (!held) writeLost(target, guard.entries);
    setTimeout(look, DROP_LOOK_AGAIN_MS);
  };
  setTimeout(look, DROP_LOOK_AGAIN_MS);
  const ended = () => {
    if (untilCommitted === guard) untilCommitted = null;
  };
  void new Promise((resolve) => resolve(writtenBack())).then(ended, ended);
}

/**
 * Has the storage removed whole, then writes back everything it held with what was written since,
 * but what was removed. The web engine keeps a removed value in its storage log on disk for as
 * long as it holds the storage open; dropping the storage is what takes the removed text off the
 * disk. The program holds the kept entries before it drops anything, and lets them go once the
 * page has written them back. Drops run one after another; a drop that fails leaves the storage as
 * it was, and the same values are written.
 */
export function dropStorageKeeping(drop: StorageDrop): Promise<void> {
  holdStorageWrites();
  dropsDue += 1;
  drops = drops.then(async () => {
    const target = storage();
    let kept: Map<string, string>;
    try {
      if (!target) throw new Error('no storage');
      kept = entriesOf(target);
    } catch {
      dropsDue -= 1;
      if (dropsDue === 0) held = null;
      return;
    }
    kept.delete(DROP_MARK);
    for (const [key, text] of untilCommitted?.entries ?? []) {
      if (!kept.has(key)) kept.set(key, text);
    }
    for (const [key, text] of held ?? []) {
      if (text === null) kept.delete(key);
      else kept.set(key, text);
    }
    // What is written from now on comes after what this drop keeps.
    held = new Map();
    await dropAndWriteBack(target, kept, drop);
    dropsDue -= 1;
    // The next drop takes what waits into what it keeps; the last one writes it.
    if (dropsDue > 0) return;
    const since = held;
    held = null;
    for (const [key, text] of since) {
      if (text !== null) {
        writeAgain(target, key, text);
        untilCommitted?.entries.set(key, text);
        continue;
      }
      untilCommitted?.entries.delete(key);
      try {
        target.removeItem(key);
      } catch {
        // Nothing more can be done about a storage that refuses.
      }
    }
  });
  return drops;
}

/**
 * At start, before anything reads the storage: writes back what the program held through a drop
 * that a killed run never finished. The page's copy of the storage may have been read before the
 * program's drop at start, so the entries go back through a drop of their own, as after a removal.
 */
export async function writeBackHeld(entries: Record<string, string>, drop: StorageDrop): Promise<void> {
  const target = storage();
  if (!target) return;
  await dropAndWriteBack(target, new Map(Object.entries(entries)), drop);
}

/** Removes the key; a storage that cannot be touched has nothing to remove. */
export function removeStored(key: StorageKey): void {
  if (held) {
    held.set(key, null);
    return;
  }
  untilCommitted?.entries.delete(key);
  try {
    storage()?.removeItem(key);
  } catch {
    // Nothing more can be done about a storage that refuses.
  }
}

export function writeStoredJson(key: StorageKey, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return writeStored(key, text);
}
