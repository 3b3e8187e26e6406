import type { Pictures } from './idle-loop';

/**
 * The idle loop's pictures for a pet drawn into `live`: one sheet holding every picture at the
 * drawing buffer's size (the pet's size on screen, no larger), and a 2D canvas beside the live one
 * that shows them. Letting them go shrinks both canvases to nothing, so that their memory goes at
 * once rather than whenever the page's garbage is collected; null when the page has no 2D canvas.
 */
export function canvasPictures(container: HTMLElement, live: HTMLCanvasElement, slots: number): Pictures | null {
  const { width, height } = live;
  const columns = Math.ceil(Math.sqrt(slots));
  const sheet = document.createElement('canvas');
  sheet.width = width * columns;
  sheet.height = height * Math.ceil(slots / columns);
  const shown = document.createElement('canvas');
  shown.width = width;
  shown.height = height;
  shown.hidden = true;
  shown.setAttribute('aria-hidden', 'true');
  const kept = sheet.getContext('2d');
  const view = shown.getContext('2d');
  const free = () => {
    shown.remove();
    for (const canvas of [sheet, shown]) {
      canvas.width = 0;
      canvas.height = 0;
    }
  };
  if (!kept || !view || width === 0 || height === 0) {
    free();
    return null;
  }
  container.appendChild(shown);
  const cell = (slot: number): [number, number] => [(slot % columns) * width, Math.floor(slot / columns) * height];
  const put = (slot: number, alpha: number) => {
    view.globalAlpha = alpha;
    view.drawImage(sheet, ...cell(slot), width, height, 0, 0, width, height);
  };

  return {
    keep: (slot) => {
      const [x, y] = cell(slot);
      kept.clearRect(x, y, width, height);
      kept.drawImage(live, x, y);
    },
    show: (slot, over) => {
      // Both pictures weighed by their share: the sum of the two, not one laid over the other.
      view.globalCompositeOperation = 'copy';
      put(slot, over ? 1 - over.weight : 1);
      if (over) {
        view.globalCompositeOperation = 'lighter';
        put(over.slot, over.weight);
      }
      if (shown.hidden) {
        shown.hidden = false;
        live.hidden = true;
      }
    },
    release: () => {
      live.hidden = false;
      free();
    },
  };
}
