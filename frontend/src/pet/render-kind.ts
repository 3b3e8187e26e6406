import { invoke, isNative } from '../shell/core';

/**
 * How the page's WebGL is drawn: by a GPU, or by the CPU (Mesa's software renderer). The web view
 * hides the renderer's name from the page, so the shell tells it; the browser preview, and a shell
 * that cannot say, are taken to have a GPU and draw as they always did.
 */
export type RenderKind = 'software' | 'hardware';

let asked: Promise<RenderKind> | undefined;
let known: RenderKind | undefined;

/** Asks the shell once; later calls share the answer. */
export function loadRenderKind(): Promise<RenderKind> {
  asked ??= (isNative ? invoke<unknown>('shell:app.renderer') : Promise.resolve('hardware'))
    .then((kind): RenderKind => (kind === 'software' ? 'software' : 'hardware'))
    .catch((): RenderKind => 'hardware')
    .then((kind) => (known = kind));
  return asked;
}

/** The kind once `loadRenderKind` has settled; a GPU until then. */
export const renderKind = (): RenderKind => known ?? 'hardware';
