import { afterEach, describe, expect, it, vi } from 'vitest';
import { withoutReceiptsOf } from '../src/state/day-records';
import { settingsFrom } from '../src/state/settings';
import { heldEntries } from '../src/app/held-storage';
import {
  dropStorageKeeping,
  holdStorageWrites,
  readStored,
  removeStored,
  writeBackHeld,
  writeStored,
  type StorageDrop,
} from '../src/state/storage';
import {
  INTERRUPTED,
  messagesFrom,
  pinnedFrom,
  receiptTitle,
  resultsFrom,
  saveConversation,
  tasksFrom,
  threadFrom,
  type ChatMessage,
  type DayTask,
  type ResultReceipt,
} from '../src/state/stored-state';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('settings', () => {
  it.each([
    ['nothing stored', null, {}],
    ['another language and no holiday', { language: 'fa', holiday: 'none', sound: false }, { sound: false }],
    ['an unknown theme', { theme: 'neon' }, {}],
    ['a known theme', { theme: 'white' }, { theme: 'white' }],
    ['a text where a switch belongs', { reducedMotion: 'yes', soundVolume: '0.5' }, {}],
    ['a list instead of an object', [1, 2], {}],
    ['fields nobody knows', { extra: 1, economy: 'quality' }, { economy: 'quality' }],
  ])('%s', (_, stored, changed) => {
    expect(settingsFrom(stored)).toEqual({
      theme: 'sage',
      language: 'en',
      holiday: 'auto',
      reducedMotion: false,
      sound: true,
      soundVolume: 0.28,
      typingSounds: true,
      economy: 'balanced',
      ...changed,
    });
  });
});

describe('the conversation id', () => {
  it.each([
    ['three letters', 'abc', false],
    ['a number', 12345678, false],
    ['a character outside the set', 'abcd_efgh', false],
    ['eight allowed characters', 'abcd-123', true],
    ['64 allowed characters', 'a'.repeat(64), true],
    ['65 allowed characters', 'a'.repeat(65), false],
  ])('%s', (_, stored, kept) => {
    const thread = threadFrom(stored);
    if (kept) expect(thread).toBe(stored);
    else expect(thread).toMatch(UUID);
  });
});

describe('messages', () => {
  it('keeps well-formed entries only, the last 80, texts cut on whole characters', () => {
    const entries = Array.from({ length: 85 }, (_, i) => ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', text: `t${i}`, image: 'data:x' }));
    const long = 'x'.repeat(3999) + '😀' + 'tail';
    const stored = [{ id: 1, role: 'user', text: 'bad id' }, { id: 'r', role: 'system', text: 'bad role' }, null, ...entries, { id: 'long', role: 'user', text: long }];

    const loaded = messagesFrom(stored);

    expect(loaded).toHaveLength(80);
    expect(loaded[0]).toEqual({ id: 'm6', role: 'user', text: 't6' });
    expect(loaded[79].text).toBe('x'.repeat(3999) + '😀');
    expect(messagesFrom('not a list')).toEqual([]);
  });

  it('writes the id with them, without images, cut the same way', () => {
    const messages = [{ id: 'a', role: 'assistant' as const, text: '😀'.repeat(4001), image: 'data:image/png;base64,AA' }];
    saveConversation('thread-123', messages);
    expect(JSON.parse(localStorage.getItem('dorv.thread')!)).toBe('thread-123');
    expect(JSON.parse(localStorage.getItem('dorv.messages')!)).toEqual([{ id: 'a', role: 'assistant', text: '😀'.repeat(4000) }]);
  });
});

describe('tasks and results', () => {
  it('pauses tasks that were under way, and leaves the others', () => {
    const task = (id: string, status: string) => ({ id, title: id, status, createdAt: 1, repeat: 'once', steps: 0 });
    const loaded = tasksFrom(['planning', 'running', 'waiting', 'queued', 'completed'].map((status) => task(status, status)));
    expect(loaded.map((t) => [t.status, t.output])).toEqual([
      ['paused', INTERRUPTED],
      ['paused', INTERRUPTED],
      ['paused', INTERRUPTED],
      ['queued', undefined],
      ['completed', undefined],
    ]);
    expect(tasksFrom({ not: 'a list' })).toEqual([]);
  });

  it('keeps well-formed receipts without their images, the last 80', () => {
    const receipt = (i: number) => ({ id: `r${i}`, title: 'cat', summary: 'Image generated and saved.', path: `/p${i}`, image: 'data:x' });
    const stored = [{ id: 'r', title: 'no summary' }, { id: 'q', title: 't', summary: 's', path: 7 }, ...Array.from({ length: 82 }, (_, i) => receipt(i))];
    const loaded = resultsFrom(stored);
    expect(loaded).toHaveLength(80);
    expect(loaded[0]).toEqual({ id: 'r2', title: 'cat', summary: 'Image generated and saved.', path: '/p2' });
  });

  it.each([
    [null, true],
    [false, false],
    [true, true],
    ['false', true],
  ])('a stored pin of %j is %s', (stored, pinned) => {
    expect(pinnedFrom(stored)).toBe(pinned);
  });
});

/** Puts a storage whose methods throw in place of the page's own. */
function refuseStorage(methods: Pick<Storage, 'getItem' | 'setItem'>) {
  vi.spyOn(window, 'localStorage', 'get').mockReturnValue(methods as Storage);
}

describe('storage that refuses', () => {
  it('reads as missing, and tells once that a setting was not saved', async () => {
    vi.resetModules();
    const storage = await import('../src/state/storage');
    refuseStorage({
      getItem() {
        throw new DOMException('The operation is insecure.', 'SecurityError');
      },
      setItem() {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      },
    });
    const told: string[] = [];

    expect(storage.readStoredJson('dorv.settings')).toBeNull();
    expect(storage.writeStored('dorv.messages', '[]')).toBe(false);
    storage.reportLostSettingsTo((text) => told.push(text));
    expect(told).toEqual([]);
    expect(storage.writeStoredJson('dorv.settings', { theme: 'rose' })).toBe(false);
    expect(storage.writeStoredJson('dorv.dock.pinned', false)).toBe(false);

    expect(told).toEqual([storage.SETTINGS_NOT_SAVED]);
  });

  it('tells a loss that happened before anyone listened, when someone does', async () => {
    vi.resetModules();
    const storage = await import('../src/state/storage');
    refuseStorage({
      getItem: () => null,
      setItem() {
        throw new DOMException('full', 'QuotaExceededError');
      },
    });
    storage.writeStoredJson('dorv.tasks', []);
    const told: string[] = [];
    storage.reportLostSettingsTo((text) => told.push(text));
    expect(told).toEqual([storage.SETTINGS_NOT_SAVED]);
  });
});

describe('dropping the storage after a removal', () => {
  const stored = () => Object.fromEntries(Object.entries(localStorage));
  const before = { 'dorv.settings': '{"theme":"rose"}', 'dorv.messages': '[{"id":"m","role":"user","text":"PIN 9876"}]', 'dorv.welcomed': 'yes' };
  const kept = { 'dorv.settings': '{"theme":"rose"}', 'dorv.messages': '[]', 'dorv.welcomed': 'yes' };
  // The storage as the program drops it: the page marks it first, to know when its copy shows the drop.
  const marked = (entries: Record<string, string>) => ({ ...entries, 'dorv.dropping': '1' });

  // What the program and the engine see, in order: the kept entries the program is to hold with
  // what the storage held at that moment, and the storage when the page says it wrote them back.
  function recorded(during?: () => void, refused = false) {
    const steps: unknown[] = [];
    return {
      steps,
      drop: (entries: Record<string, string>) => {
        steps.push(['held', entries, stored()]);
        if (refused) return Promise.reject(new Error('The page\u2019s storage could not be cleared'));
        // The engine's drop empties the page's storage, as clearing the engine's storage does.
        localStorage.clear();
        during?.();
        return Promise.resolve();
      },
      writtenBack: () => steps.push(['written back', stored()]),
    };
  }

  it.each([
    ['dropped', recorded(), kept, true],
    [
      'written to while the drop runs',
      recorded(() => {
        writeStored('dorv.messages', '[{"id":"n","role":"user","text":"next"}]');
        removeStored('dorv.welcomed');
      }),
      { 'dorv.settings': '{"theme":"rose"}', 'dorv.messages': '[{"id":"n","role":"user","text":"next"}]' },
      true,
    ],
    ['refused by the engine', recorded(undefined, true), kept, false],
  ])('holds the removal back until the program holds what is kept, then writes it all back, when %s', async (_when, drop, after, dropped) => {
    for (const [key, text] of Object.entries(before)) localStorage.setItem(key, text);

    holdStorageWrites();
    writeStored('dorv.messages', '[]');
    // The removal waits in memory, and the page reads it from there.
    expect(stored()).toEqual(before);
    expect(readStored('dorv.messages')).toBe('[]');
    await dropStorageKeeping(drop);

    // The program got the kept entries, never the removed text, while the storage still held the
    // text it is about to drop; the page said it wrote back only once the storage held it all again.
    expect(drop.steps[0]).toEqual(['held', kept, marked(before)]);
    expect(drop.steps.slice(1)).toEqual(dropped ? [['written back', kept]] : []);
    expect(stored()).toEqual(after);
  });

  // The engine's storage and the page's copy of it, as the web engine has them: a write of the
  // value the copy shows never reaches the engine; the engine answers a drop before the copy has
  // heard of it, and what is written through the copy until then is lost, the copy then filled
  // from the engine. A write made just before the drop may reach the engine after it (`late`). The
  // copy may also show the drop at once, empty, and still be filled again later (`emptied`). The
  // program answers that the page wrote back once the engine has every key it held.
  function staleEngine(start: Record<string, string>, late: boolean, emptied = false) {
    const engine = new Map<string, string>(Object.entries(start));
    let copy = new Map(engine);
    let heard = true;
    const write = (change: () => void) => {
      if (heard) change();
    };
    const stale = {
      get length() {
        return copy.size;
      },
      key: (index: number) => [...copy.keys()][index] ?? null,
      getItem: (key: string) => copy.get(key) ?? null,
      setItem(key: string, text: string) {
        if (copy.get(key) === text) return;
        copy.set(key, text);
        write(() => engine.set(key, text));
      },
      removeItem(key: string) {
        if (!copy.delete(key)) return;
        write(() => engine.delete(key));
      },
    };
    vi.spyOn(window, 'localStorage', 'get').mockReturnValue(stale as unknown as Storage);
    let heldKeys: string[] = [];
    const drop = {
      drop: (entries: Record<string, string>) => {
        heldKeys = Object.keys(entries);
        engine.clear();
        // The mark, set just before, reaches the engine after the drop.
        if (late) engine.set('dorv.dropping', '1');
        heard = false;
        if (emptied) copy = new Map();
        setTimeout(() => {
          heard = true;
          copy = new Map(engine);
        }, 50);
        return Promise.resolve();
      },
      writtenBack: () =>
        new Promise<boolean>((resolve) => {
          const look = () => (heldKeys.every((key) => engine.has(key)) ? resolve(true) : setTimeout(look, 100));
          look();
        }),
    };
    return { engine, drop };
  }

  const afterRemoval = (drop: StorageDrop) => {
    holdStorageWrites();
    writeStored('dorv.messages', '[]');
    return dropStorageKeeping(drop);
  };
  const atStart = (drop: StorageDrop) => writeBackHeld(kept, drop);
  it.each([
    ['after a removal', afterRemoval, before, false],
    ['after a removal, the mark reaching the engine after the drop', afterRemoval, before, true],
    ['at start, with what a killed run held', atStart, before, false],
    ['at start, the mark reaching the engine after the drop', atStart, before, true],
    ['at start, from a storage that showed nothing', atStart, {}, false],
    ['after a removal, the copy emptied at once and filled again later', afterRemoval, before, false, true],
    ['at start, the copy emptied at once and filled again later', atStart, before, false, true],
  ])('writes back once the page\u2019s copy of the dropped storage shows the drop, %s', async (_when, writeBack, start, late, emptied = false) => {
    vi.useFakeTimers();
    try {
      const { engine, drop } = staleEngine(start, late, emptied);
      const done = writeBack(drop);
      // Moments after the drop, not at the bound of the wait.
      await vi.advanceTimersByTimeAsync(1000);
      expect(Object.fromEntries(engine)).toEqual(kept);
      await vi.runAllTimersAsync();
      await done;
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps what was written back through the next removal while the copy has lost it', async () => {
    vi.useFakeTimers();
    try {
      const { drop } = staleEngine(before, false, true);
      void afterRemoval(drop);
      // The copy is filled again from an engine that lost the write-back, and the next removal
      // comes before the page has written it again.
      await vi.advanceTimersByTimeAsync(50);
      expect(localStorage.getItem('dorv.settings')).toBeNull();
      const next = recorded();
      holdStorageWrites();
      writeStored('dorv.messages', '[]');
      expect(readStored('dorv.settings')).toBe(kept['dorv.settings']);
      vi.spyOn(window, 'localStorage', 'get').mockRestore();
      await dropStorageKeeping(next);
      expect(next.steps[0]).toEqual(['held', kept, marked({})]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['removes', () => removeStored('dorv.welcomed'), undefined],
    ['writes', () => writeStored('dorv.welcomed', 'again'), 'again'],
  ])('writes again what the copy lost as the page last wrote it, when the page %s a key meanwhile', async (_what, change, after) => {
    vi.useFakeTimers();
    try {
      const { engine, drop } = staleEngine(before, false, true);
      void afterRemoval(drop);
      // Written back, and lost with the change when the copy is filled again.
      await vi.advanceTimersByTimeAsync(10);
      change();
      await vi.advanceTimersByTimeAsync(1000);
      expect(engine.get('dorv.settings')).toBe(kept['dorv.settings']);
      expect(engine.get('dorv.welcomed')).toBe(after);
      expect(readStored('dorv.welcomed')).toBe(after ?? null);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps a second removal out of the storage until its own drop holds what is kept', async () => {
    for (const [key, text] of Object.entries(before)) localStorage.setItem(key, text);
    let releaseFirst = () => {};
    const seen: Record<string, string>[] = [];
    const first = {
      drop: () => {
        localStorage.clear();
        return new Promise<void>((resolve) => (releaseFirst = resolve));
      },
      writtenBack: () => {},
    };
    const second = {
      drop: (entries: Record<string, string>) => {
        seen.push(stored(), entries);
        localStorage.clear();
        return Promise.resolve();
      },
      writtenBack: () => {},
    };

    holdStorageWrites();
    writeStored('dorv.messages', '[{"id":"k","role":"user","text":"kept"}]');
    const firstDone = dropStorageKeeping(first);
    await Promise.resolve();
    holdStorageWrites();
    writeStored('dorv.messages', '[]');
    const secondDone = dropStorageKeeping(second);
    releaseFirst();
    await firstDone;
    await secondDone;

    const afterFirst = { ...before, 'dorv.messages': '[{"id":"k","role":"user","text":"kept"}]' };
    expect(seen).toEqual([marked(afterFirst), kept]);
    expect(stored()).toEqual(kept);
  });

  it('writes back at start what a killed run held through a drop of its own, before saying so', async () => {
    for (const [key, text] of Object.entries(before)) localStorage.setItem(key, text);
    const drop = recorded();
    await writeBackHeld(kept, drop);
    expect(drop.steps).toEqual([
      ['held', kept, marked(before)],
      ['written back', kept],
    ]);
    expect(heldEntries({ 'dorv.settings': '{}', 'dorv.tasks': [] })).toEqual({ 'dorv.settings': '{}' });
    expect(heldEntries(null)).toBeNull();
    expect(heldEntries(['dorv.settings'])).toBeNull();
  });
});

describe('the receipts of a deleted conversation', () => {
  it('go with the messages that typed their requests, by title or by their request record', () => {
    const long = 'Make an image of my bank PIN 9876 '.repeat(8);
    const messages: ChatMessage[] = [
      { id: 'u1', role: 'user', text: long },
      { id: 'a1', role: 'assistant', text: 'Kept answer' },
      { id: 'u2', role: 'user', text: 'A cat' },
    ];
    const task = (id: string, title: string): DayTask => ({ id, title, status: 'completed', createdAt: 1, repeat: 'once', steps: 1 });
    const receipt = (id: string, title: string, taskId?: string): ResultReceipt => ({ id, title, summary: 'Image generated and saved.', taskId });
    const list = [
      receipt('picture', receiptTitle(long), 'other'),
      receipt('by-record', 'Creation tool receipt', 't-cat'),
      receipt('unrelated', 'A dog', 't-dog'),
      receipt('answer-title', 'Kept answer'),
    ];
    const tasks = [task('t-cat', 'A cat'), task('t-dog', 'A dog')];

    expect(withoutReceiptsOf(list, messages, tasks).map((r) => r.id)).toEqual(['unrelated', 'answer-title']);
    expect(withoutReceiptsOf(list, messages.slice(1, 2), tasks)).toEqual(list);
  });
});
