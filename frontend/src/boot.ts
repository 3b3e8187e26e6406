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
import { FIRST_LOOK_MARK, matchFirstView, storedLook } from './app/first-look';
import { isNative } from './shell/core';

// Inside the shell the markup is taken over as it stands, so a returning user's theme, motion and
// mood go into it now, not when the interface has loaded; the root is drawn only from then on (its
// style waits for this mark). The browser preview renders its own view afresh.
const root = document.getElementById('root');
const firstView = root?.firstElementChild;
if (isNative && firstView) matchFirstView(firstView, storedLook());
root?.setAttribute(FIRST_LOOK_MARK, '');

let started = false;
function start(): void {
  if (started) return;
  started = true;
  void import('./main');
}

if (document.visibilityState === 'hidden') {
  start();
} else {
  requestAnimationFrame(() => setTimeout(start, 0));
  document.addEventListener('visibilitychange', start, { once: true });
}
