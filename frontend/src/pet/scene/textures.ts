import { CanvasTexture } from 'three';

type Stop = readonly [offset: number, colour: string];

// A square canvas with a radial gradient from its centre to its rim. Without a 2D context (a page
// that cannot draw), the texture stays blank and the halo or shadow simply does not show.
export function radialTexture(size: number, stops: readonly Stop[]): CanvasTexture {
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const context = canvas.getContext('2d');
  if (context) {
    const half = size / 2;
    const gradient = context.createRadialGradient(half, half, 0, half, half, half);
    for (const [offset, colour] of stops) gradient.addColorStop(offset, colour);
    context.fillStyle = gradient;
    context.fillRect(0, 0, size, size);
  }
  return new CanvasTexture(canvas);
}

export const haloTexture = () =>
  radialTexture(128, [
    [0, 'rgba(255,255,255,0.65)'],
    [0.45, 'rgba(255,255,255,0.3)'],
    [1, 'rgba(255,255,255,0)'],
  ]);

export const shadowTexture = () =>
  radialTexture(64, [
    [0, 'rgba(0,0,0,0.2)'],
    [0.55, 'rgba(0,0,0,0.07)'],
    [1, 'rgba(0,0,0,0)'],
  ]);
