/**
 * Resolves once the element's text can be shown in its own fonts. Reading the layout first makes
 * the browser start loading the faces the text uses, which `document.fonts.ready` then waits for.
 */
export async function whenRendered(element: HTMLElement): Promise<void> {
  element.getBoundingClientRect();
  if (typeof document !== 'undefined' && document.fonts) await document.fonts.ready;
}

let markWhole: () => void = () => {};
const whole = new Promise<void>((resolve) => {
  markWhole = resolve;
});

/**
 * Marks the first view as drawn in full (in its fonts, and told to the shell): what waits for it
 * starts once the frame after it is on its way, or at once in a page that gets no frames.
 */
export function firstViewDrawn(): void {
  if (typeof document === 'undefined' || document.hidden) {
    markWhole();
    return;
  }
  requestAnimationFrame(() => setTimeout(markWhole, 0));
  document.addEventListener('visibilitychange', markWhole, { once: true });
}

/** Settles once the first view is drawn whole (`firstViewDrawn`). */
export const firstViewWhole = (): Promise<void> => whole;
