// The page's entry. The entry page already carries the first view in its markup, and its styles come
// with this entry, so the window can paint the panel at once; the interface's script is fetched and
// run only once that first frame is on its way, so compiling and hydrating it never holds the first
// paint back. A page that is not shown gets no frames: it starts at once, or as soon as it is hidden.
import '@fontsource/dm-sans/400.css';
import '@fontsource/dm-sans/500.css';
import '@fontsource/dm-sans/600.css';
import '@fontsource/manrope/500.css';
import '@fontsource/manrope/600.css';
import './styles/theme.css';
import './styles/app.css';
import { matchFirstView, storedLook } from './app/first-look';
import { isNative } from './shell/core';

// Inside the shell the markup is taken over as it stands. The program serves it in the look the page
// last told it, so the first frame needs no script; when what is stored here differs (the program
// kept none yet), the markup is brought to it now, before the interface loads. The browser preview
// renders its own view afresh.
const firstView = document.getElementById('root')?.firstElementChild;

let started = false;
function start(): void {
  if (started) return;
  started = true;
  void import('./main');
}

function begin(): void {
  if (isNative && firstView) matchFirstView(firstView, storedLook());
  if (document.visibilityState === 'hidden') {
    start();
  } else {
    requestAnimationFrame(() => setTimeout(start, 0));
    document.addEventListener('visibilitychange', start, { once: true });
  }
}

// The program marks the entry page when it holds what the page keeps through a drop of the page's
// storage that a killed run never finished: that goes back into the storage before anything reads it.
if (isNative && document.documentElement.hasAttribute('data-storage-held')) {
  void import('./app/held-storage')
    .then(({ writeBackHeldStorage }) => writeBackHeldStorage())
    .catch(() => {})
    .then(begin);
} else {
  begin();
}
