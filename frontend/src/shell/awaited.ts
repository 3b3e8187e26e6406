// The requests a person started and is waiting for (an ask, a desktop task's start or step, a tool
// run, a picture), while they are on their way. The rest of the page gives them first place: where
// the CPU draws the page, each of the pets' frames would come before the request's answer is taken
// in and shown (pet/page-hold.ts holds the pets meanwhile). A request counts until it settles, a
// stop, or AWAITED_MS, whichever comes first: a long task's later work is not held up behind it,
// nor are the pets kept still through it.

type Listener = () => void;

export const AWAITED_MS = 4000;

const listeners = new Set<Listener>();
const open = new Set<() => void>();

const tell = () => listeners.forEach((listener) => listener());

/** Counts `call` as awaited until it settles or AWAITED_MS pass; answers it unchanged. */
export function awaited<Result>(call: Promise<Result>): Promise<Result> {
  const end = () => {
    if (!open.delete(end)) return;
    clearTimeout(timer);
    if (open.size === 0) tell();
  };
  open.add(end);
  // Read by `end` only once it runs, after this line: on the timer, the answer or a stop.
  const timer = setTimeout(end, AWAITED_MS);
  if (open.size === 1) tell();
  call.then(end, end);
  return call;
}

/** Ends every awaited request's count at once (the user stopped everything). */
export function releaseAwaited(): void {
  [...open].forEach((end) => end());
}

/** Whether some request a person waits for is on its way. */
export function requestsAwaited(): boolean {
  return open.size > 0;
}

/** Calls `listener` when the first awaited request starts and when the last one ends. */
export function watchAwaited(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
