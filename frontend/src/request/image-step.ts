import { failureText } from '../lib/failure';
import { generateImage, imageModels } from '../shell/commands';
import type { GeneratedImage, RoutingMode, Slot, TurnResult } from '../shell/types';

// Making one picture for a request through the user's image-capable keys, trying each eligible key
// and its first two models in turn while the failures are limits of the service.

export const PREVIEW_NOTICE =
  'This is the local UI preview. Real tasks and API connections run in the installed Windows app.';
export const STOPPED = 'Stopped.';
export const ALREADY_GENERATED =
  'An image was already generated for this request. Repeating generation was stopped; use the saved file or request another image explicitly.';
export const NO_IMAGE_CONNECTION =
  'No eligible image connection. Image generation needs Gemini/OpenRouter image access. Free only blocks unverified paid routes; check Connections and Results. A text-only key cannot generate images.';
export const IMAGE_EXHAUSTED =
  'The image was not generated, and a screenshot was not used instead. The connected image key returned a limit or had no image access. Check Gemini or OpenRouter in Connections, then ask again.';

const LIMIT = /429|quota|exhausted|billing|unavailable|timeout/i;

export interface ImageRun {
  taskId: string;
  prompt: string;
  connections: readonly Slot[];
  mode: RoutingMode;
  alreadyGenerated: boolean;
  isStale: () => boolean;
  progress: (text: string) => void;
  generated: (image: GeneratedImage) => void;
}

/** The keys an image may be made with, those marked as free accounts first. */
export function imageCandidates(connections: readonly Slot[], mode: RoutingMode): Slot[] {
  const eligible = connections.filter(
    (slot) =>
      (slot.provider === 'gemini' || slot.provider === 'openrouter') &&
      slot.status === 'ready' &&
      (mode !== 'free_only' || (slot.provider === 'gemini' && slot.costMode !== 'paid')),
  );
  return [...eligible.filter((slot) => slot.costMode === 'free_account'), ...eligible.filter((slot) => slot.costMode !== 'free_account')];
}

export async function runImageStep(run: ImageRun): Promise<TurnResult> {
  let generatedOnce = run.alreadyGenerated;
  if (generatedOnce) throw ALREADY_GENERATED;
  run.progress('Finding an eligible image model…');
  const candidates = imageCandidates(run.connections, run.mode);
  if (candidates.length === 0) throw NO_IMAGE_CONNECTION;
  for (const slot of candidates) {
    if (run.isStale()) throw STOPPED;
    let models: string[];
    try {
      models = await imageModels(slot.id);
    } catch (failure) {
      if (LIMIT.test(failureText(failure))) continue;
      throw failure;
    }
    for (const model of (Array.isArray(models) ? models : []).slice(0, 2)) {
      if (run.isStale()) throw STOPPED;
      if (generatedOnce) throw ALREADY_GENERATED;
      run.progress(`Generating an image · ${model}…`);
      try {
        const image = await generateImage(slot.id, model, run.prompt, run.taskId);
        run.generated(image);
        generatedOnce = true;
        return {
          workflow: null,
          kind: 'done',
          text: `Image generated and saved: ${image.path}`,
          proposal: null,
          image: image.dataUrl,
          filePath: image.path,
        };
      } catch (failure) {
        if (LIMIT.test(failureText(failure))) continue;
        throw failure;
      }
    }
  }
  throw IMAGE_EXHAUSTED;
}
