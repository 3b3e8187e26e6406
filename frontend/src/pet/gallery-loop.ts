import { gazeForRect, trackPointer } from './pointer';
import { renderKind } from './render-kind';
import { coatName, createPetRenderer, gazeText, releaseRenderer } from './renderer';
import { buildPetScene } from './scene/index';
import { pageSeen } from './window-seen';

const FRAME_MS = 33;
const STILL_FRAME_MS = 160;
// Each tile replays its mood's entrance this often, in seconds.
const ENTRANCE_S = 3.8;

export interface GallerySettings {
  dark: boolean;
  reducedMotion: boolean;
}

interface Band {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

/**
 * The part of the grid on screen: clipped by the scrolling area it sits in (the window when it
 * sits in none) and by the window itself, in viewport coordinates.
 */
function visibleBand(grid: HTMLElement): Band {
  const rect = grid.getBoundingClientRect();
  const area = grid.closest('.content')?.getBoundingClientRect();
  const top = Math.max(rect.top, area?.top ?? 0, 0);
  const bottom = Math.min(rect.bottom, area?.bottom ?? window.innerHeight, window.innerHeight);
  return { top, bottom, left: rect.left, width: rect.width };
}

/**
 * Draws every tile of the grid that is on screen with one renderer, laid over the visible band of
 * the grid, and one scene shared by all tiles: each tile is its own viewport and scissor. The tiles
 * are `.mood-thumbnail` elements carrying their mood in `data-mood`. Returns the function that
 * stops drawing and gives everything back.
 */
export function startGallery(grid: HTMLElement, canvas: HTMLCanvasElement, settings: () => GallerySettings): () => void {
  // Where the CPU draws the page's WebGL, no multisampling, as for the stage pet: the tiles' larger
  // buffers would cost every frame, and the web process's memory.
  const renderer = createPetRenderer(canvas, 1.3, renderKind() === 'hardware');
  if (!renderer) {
    grid.dataset.renderError = 'true';
    grid.dataset.visiblePreviews = '0';
    canvas.hidden = true;
    return () => {};
  }
  renderer.autoClear = false;
  const pet = buildPetScene('thumbnail');
  const release = trackPointer();
  let stopped = false;
  let frame = 0;
  let last: number | undefined;
  let clock = 0;
  let size = '';

  function draw() {
    const band = visibleBand(grid);
    const height = band.bottom - band.top;
    if (height < 1 || band.width < 1) {
      canvas.hidden = true;
      grid.dataset.visiblePreviews = '0';
      return;
    }
    canvas.hidden = false;
    canvas.style.left = `${band.left}px`;
    canvas.style.top = `${band.top}px`;
    const nextSize = `${band.width}x${height}`;
    if (nextSize !== size) {
      size = nextSize;
      renderer!.setSize(band.width, height);
    }
    renderer!.setScissorTest(false);
    renderer!.clear();
    renderer!.setScissorTest(true);
    const { dark, reducedMotion } = settings();
    let drawn = 0;
    for (const tile of grid.querySelectorAll<HTMLElement>('.mood-thumbnail')) {
      const rect = tile.getBoundingClientRect();
      const shownTop = Math.max(rect.top, band.top);
      const shownBottom = Math.min(rect.bottom, band.bottom);
      if (shownBottom <= shownTop || rect.width <= 0) continue;
      const x = rect.left - band.left;
      renderer!.setViewport(x, band.bottom - rect.bottom, rect.width, rect.height);
      renderer!.setScissor(x, band.bottom - shownBottom, rect.width, shownBottom - shownTop);
      pet.camera.aspect = rect.width / rect.height;
      pet.camera.updateProjectionMatrix();
      const [gazeX, gazeY] = gazeForRect(rect);
      const result = pet.update(
        {
          mood: tile.dataset.mood ?? 'idle',
          typing: false,
          intake: 'idle',
          holiday: 'none',
          dark,
          reducedMotion,
          gazeX,
          gazeY,
          age: clock % ENTRANCE_S,
        },
        clock,
      );
      renderer!.render(pet.scene, pet.camera);
      tile.dataset.gaze = gazeText(result.gaze);
      tile.dataset.coat = coatName(dark);
      tile.dataset.accessory = result.accessory;
      drawn += 1;
    }
    grid.dataset.visiblePreviews = String(drawn);
  }

  function tick(now: number) {
    frame = requestAnimationFrame(tick);
    if (!pageSeen()) return;
    const gap = settings().reducedMotion ? STILL_FRAME_MS : FRAME_MS;
    if (last !== undefined && now - last < gap) return;
    clock += last === undefined ? 0 : (now - last) / 1000;
    last = now;
    draw();
  }
  frame = requestAnimationFrame(tick);

  return () => {
    if (stopped) return;
    stopped = true;
    cancelAnimationFrame(frame);
    release();
    pet.dispose();
    releaseRenderer(renderer);
  };
}
