import { ACESFilmicToneMapping, SRGBColorSpace, WebGLRenderer } from 'three';
import type { Gaze } from './pointer';

/**
 * A transparent, low-power renderer on the canvas with the pixel ratio capped, or null when the
 * page has no WebGL. The context is asked for first, so that a page without WebGL is told quietly
 * rather than through the renderer's own error report. Multisampling is left out where the CPU
 * would do it.
 */
export function createPetRenderer(canvas: HTMLCanvasElement, maxPixelRatio: number, antialias = true): WebGLRenderer | null {
  const attributes: WebGLContextAttributes = { alpha: true, antialias, powerPreference: 'low-power' };
  const context = canvas.getContext('webgl2', attributes);
  if (!context) return null;
  let renderer: WebGLRenderer;
  try {
    renderer = new WebGLRenderer({ canvas, context, ...attributes });
  } catch {
    return null;
  }
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, maxPixelRatio));
  renderer.setClearColor(0x000000, 0);
  renderer.outputColorSpace = SRGBColorSpace;
  renderer.toneMapping = ACESFilmicToneMapping;
  renderer.toneMappingExposure = 1;
  return renderer;
}

/**
 * Gives the renderer's context back at once: browsers keep only a few live WebGL contexts per page
 * and silently drop the oldest, so it is not left for when the canvas is collected.
 */
export function releaseRenderer(renderer: WebGLRenderer) {
  renderer.dispose();
  renderer.forceContextLoss();
}

/** A gaze as the pets' containers show it: x and y with two decimals. */
export const gazeText = (gaze: Gaze) => gaze.map((value) => (Math.abs(value) < 0.005 ? 0 : value).toFixed(2)).join(',');

/** The coat a pet wears: the dark one on the white theme. */
export const coatName = (dark: boolean) => (dark ? 'obsidian' : 'porcelain');
