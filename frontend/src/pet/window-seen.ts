import { onWindowSeen, windowOnScreen } from '../shell/commands';

// Whether anybody can see the page. The web view takes its page to be hidden (`document.hidden`)
// only when it is minimised or the shell itself hides it; on another workspace, unmapped by another
// program, wholly covered or with its screen off, it would go on drawing for nobody. The shell
// tells those (`dorv-window-seen`), and the pets draw no frame while the page is not seen.

type Watcher = () => void;

const watchers = new Set<Watcher>();
let windowSeen = true;
let started = false;
// Changes heard since the last question was asked: an answer older than them is not taken.
let heard = 0;

const changed = () => watchers.forEach((watcher) => watcher());

function take(seen: boolean) {
  if (seen === windowSeen) return;
  windowSeen = seen;
  changed();
}

function start() {
  if (started) return;
  started = true;
  document.addEventListener('visibilitychange', changed);
  // Asked once listening, so that no change falls between the answer and the first event.
  onWindowSeen((seen) => {
    heard += 1;
    take(seen);
  })
    .then(() => {
      const asked = heard;
      return windowOnScreen().then((seen) => {
        if (heard === asked && typeof seen === 'boolean') take(seen);
      });
    })
    .catch(() => {
      // A shell that cannot tell leaves the page seen, as the web view says.
    });
}

/** Whether the page can be seen now: the web view shows it and the window is on screen. */
export function pageSeen(): boolean {
  start();
  return !document.hidden && windowSeen;
}

/** Calls back whenever the page may have come to be seen or stopped being seen. */
export function watchPageSeen(watcher: Watcher): () => void {
  start();
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}
