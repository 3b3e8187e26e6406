import { renderToString } from 'react-dom/server';
import { loadInitialState } from './first-view';
import { rootElement } from './root-element';

/**
 * The first view as markup, for the entry page to carry: the window shows the panel from the page's
 * own markup and styles before the script has loaded, and the script then hydrates this very markup.
 * Rendered as the shell sees a fresh start (a shell interface present, nothing stored yet).
 */
export function firstViewMarkup(): string {
  return renderToString(rootElement(loadInitialState()));
}
