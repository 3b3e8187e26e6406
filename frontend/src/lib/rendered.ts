/**
 * Resolves once the element's text can be shown in its own fonts. Reading the layout first makes
 * the browser start loading the faces the text uses, which `document.fonts.ready` then waits for.
 */
export async function whenRendered(element: HTMLElement): Promise<void> {
  element.getBoundingClientRect();
  if (typeof document !== 'undefined' && document.fonts) await document.fonts.ready;
}
