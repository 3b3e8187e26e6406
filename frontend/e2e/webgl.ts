import type { Page } from '@playwright/test';

/** Counts the page's WebGL contexts: made, and still live (neither lost nor given back). */
export async function countContexts(page: Page) {
  await page.addInitScript(() => {
    const made: (WebGLRenderingContext | WebGL2RenderingContext)[] = [];
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, options?: unknown) {
      const context = original.call(this, kind as '2d', options as CanvasRenderingContext2DSettings);
      if (context && (kind === 'webgl' || kind === 'webgl2') && !made.includes(context as never)) made.push(context as never);
      return context;
    } as typeof original;
    Object.defineProperty(window, '__contexts', {
      get: () => ({ made: made.length, live: made.filter((context) => !context.isContextLost()).length }),
    });
  });
}

export const contexts = (page: Page) => page.evaluate(() => (window as unknown as { __contexts: { made: number; live: number } }).__contexts);

/**
 * The share of the screen's pixels inside the box that are dark (each channel below 90), read from
 * a real screenshot: what a person would see there, WebGL included.
 */
export async function darkShare(page: Page, box: { x: number; y: number; width: number; height: number }): Promise<number> {
  const shot = await page.screenshot({ clip: box });
  return page.evaluate(async (data) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d')!;
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, image.width, image.height).data;
    let dark = 0;
    for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 90 && pixels[i + 1] < 90 && pixels[i + 2] < 90) dark += 1;
    return dark / (pixels.length / 4);
  }, shot.toString('base64'));
}

/** Resolves after the browser has run `count` animation frames: the chances the page had to draw. */
export const animationFrames = (page: Page, count: number) =>
  page.evaluate(
    (wanted) =>
      new Promise<void>((resolve) => {
        let seen = 0;
        const next = () => (++seen >= wanted ? resolve() : requestAnimationFrame(next));
        requestAnimationFrame(next);
      }),
    count,
  );
