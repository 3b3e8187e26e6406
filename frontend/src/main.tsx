// The interface, started by the entry (boot.ts) once the first frame is drawn.
import { createRoot, hydrateRoot } from 'react-dom/client';
import { loadInitialState } from './app/first-view';
import { rootElement } from './app/root-element';
import { isNative } from './shell/core';

const root = document.getElementById('root');
if (!root) throw new Error('The page has no #root element.');

// The entry page comes with the shell's first view already in its markup, so the window shows the
// panel before this script has run. Set before the first render so the very first frame already
// has the right background: see-through inside the shell, the outside colour in a browser.
const mode = isNative ? 'native' : 'preview';
for (const element of [document.documentElement, root]) {
  element.classList.remove('native', 'preview');
  element.classList.add(mode);
}

const initial = loadInitialState();
const firstView = root.firstElementChild;
if (isNative && firstView) {
  // The entry script has brought the markup to this user's look already (first-look.ts).
  hydrateRoot(root, rootElement(initial));
} else {
  // The browser preview shows other texts than the shell's first view: it renders afresh.
  root.replaceChildren();
  createRoot(root).render(rootElement(initial));
}
