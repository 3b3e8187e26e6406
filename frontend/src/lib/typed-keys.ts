import { invoke, isNative } from '../shell/core';

// Keys typed just before a click can reach the page after it. The web engine queues the keyboard
// and the mouse apart: it hands the page one key at a time, each once the page has finished the
// one before, while a click goes out at once. A fast typist's last keys are then still waiting in
// the shell's process when the click that followed them arrives, and whatever the click sends
// would miss them. So a click that sends or adds a text first lets those keys in.
//
// They are counted as the page gets them. A round trip to the shell's process ends after every key
// that process held when the trip began has been handed on (the engine passes the next key on as
// soon as the page is done with one, before it reads the trip's message, and the answer follows
// the key on the same way to the page). A trip during which no key arrived finds the queue empty.

let keysSeen = 0;
// (The first view drawn at build time has a window without events.)
if (isNative && typeof window.addEventListener === 'function') {
  for (const type of ['keydown', 'keyup'] as const) window.addEventListener(type, () => (keysSeen += 1), true);
}

/** A key held down repeats without end: past this many trips the click goes ahead with what came. */
const MOST_TRIPS = 200;
/**
 * A trip can end between the page finishing a key and the shell's process handing on the next, so
 * the keys count as in only once trips have brought none for this long. (Under a test's held clock
 * that time never passes, and the trips end at the bound above.)
 */
const QUIET_MS = 20;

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

/** Resolves once the keys typed before now have all reached the page (at once in the browser preview). */
export async function typedKeysArrived(): Promise<void> {
  if (!isNative) return;
  let quietSince = performance.now();
  for (let trip = 0; trip < MOST_TRIPS; trip += 1) {
    const before = keysSeen;
    try {
      await invoke('shell:app.name');
    } catch {
      return;
    }
    await nextTask();
    const now = performance.now();
    if (keysSeen !== before) quietSince = now;
    else if (now - quietSince >= QUIET_MS) return;
  }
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
