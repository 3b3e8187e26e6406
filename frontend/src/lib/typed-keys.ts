import { invoke, isNative } from '../shell/core';

// Keys typed just before a click can reach the page after it. The web engine queues the keyboard
// and the mouse apart: it hands the page one key at a time, each once the page has finished the
// one before, while a click goes out at once. A fast typist's last keys are then still waiting in
// the shell's process when the click that followed them arrives, and whatever the click sends
// would miss them. So a click that sends or adds a text first lets those keys in.
//
// The shell counts the key presses and releases the display has given this page since it loaded,
// and the page counts those it gets. The display hands the shell its keys and clicks in the order
// they were typed, so when a click asks, the shell's count holds every key typed before it: they
// are all in once the page's count reaches the shell's.

let keysSeen = 0;
/** Waits for the page's count to reach a number, each checked as a key comes in. */
const waiting = new Set<() => void>();
// (The first view drawn at build time has a window without events.)
if (isNative && typeof window.addEventListener === 'function') {
  for (const type of ['keydown', 'keyup'] as const) {
    window.addEventListener(
      type,
      () => {
        keysSeen += 1;
        for (const check of waiting) check();
      },
      true,
    );
  }
}

/**
 * How many more keys the page counts than the shell. Keys made inside the engine (a test's browser
 * driver types so) reach the page without passing the shell's count, and keys the shell counted can
 * miss the page's (typed while it loaded, before this module ran): the two counts are compared with
 * what is known of the difference.
 */
let extra = 0;

/** Short of the shell's count, the click goes ahead once no key has come for this long. */
export const NO_KEY_MS = 3000;

// A message to a port of the page's own: a task, as a key the engine hands on is, and no timer.
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Resolves once the page has as many keys as the shell had given it (`given`), or the rest are not coming. */
function keysReach(given: number): Promise<void> {
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const done = () => {
      clearTimeout(timer);
      waiting.delete(check);
      resolve();
    };
    const check = () => {
      if (keysSeen >= given + extra) return done();
      clearTimeout(timer);
      timer = setTimeout(() => {
        // The keys still missing are not coming: the shell counted keys this page never got.
        extra = keysSeen - given;
        done();
      }, NO_KEY_MS);
    };
    waiting.add(check);
    check();
  });
}

/** Resolves once the keys typed before now have all reached the page (at once in the browser preview). */
export async function typedKeysArrived(): Promise<void> {
  if (!isNative) return;
  const seenBefore = keysSeen;
  let given: unknown;
  try {
    given = await invoke('shell:window.keys_given');
  } catch {
    return;
  }
  if (typeof given !== 'number') return;
  // Every key the page had when it asked was counted by the shell before it answered, unless it
  // never passed the shell.
  extra = Math.max(extra, seenBefore - given);
  await keysReach(given);
  // The last key's own handlers (the field's state) run before what the click does.
  await nextTask();
}

/**
 * What a button that sends or adds the text typed beside it needs. It reads as off while there is
 * nothing to send, but stays pressable: the press can come before the keys that would turn it on,
 * and its handler decides once they are in. Pressing it leaves the keyboard in the field, so that
 * the keys still on their way land there, not on the button.
 */
export function sendsTyped(off: boolean) {
  return {
    'aria-disabled': off || undefined,
    onMouseDown: (event: { preventDefault(): void }) => event.preventDefault(),
  } as const;
}
