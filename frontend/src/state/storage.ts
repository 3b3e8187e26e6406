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
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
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
    if (target) {
      target.setItem(key, text);
      keptThroughDrop?.set(key, text);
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

// While the storage is being dropped, what it held and what the page wrote since: all of it is
// written back once the drop is done.
let keptThroughDrop: Map<string, string> | null = null;
let drops: Promise<void> = Promise.resolve();

/**
 * Has `drop` remove the storage whole, then writes back everything it held but what was removed.
 * The web engine keeps a removed value in its storage log on disk for as long as it holds the
 * storage open; dropping the storage is what takes the removed text off the disk. Drops run one
 * after another; a drop that fails leaves the storage as it was, and the same values are written.
 */
export function dropStorageKeeping(drop: () => Promise<void>): Promise<void> {
  drops = drops.then(async () => {
    const target = storage();
    if (!target) return;
    const kept = new Map<string, string>();
    try {
      for (let index = 0; index < target.length; index += 1) {
        const key = target.key(index);
        const text = key === null ? null : target.getItem(key);
        if (key !== null && text !== null) kept.set(key, text);
      }
    } catch {
      return;
    }
    keptThroughDrop = kept;
    try {
      await drop();
    } catch {
      // Not dropped: the storage still holds what it held, and writing it again changes nothing.
    } finally {
      keptThroughDrop = null;
      for (const [key, text] of kept) {
        try {
          target.setItem(key, text);
        } catch {
          // A value the storage refuses now is the page's in memory still, and written at its next change.
        }
      }
    }
  });
  return drops;
}

/** Removes the key; a storage that cannot be touched has nothing to remove. */
export function removeStored(key: StorageKey): void {
  try {
    storage()?.removeItem(key);
    keptThroughDrop?.delete(key);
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
