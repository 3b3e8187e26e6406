import { generateImage, imageModels } from '../shell/commands';
import { sendsTyped } from '../lib/typed-keys';
import type { Slot } from '../shell/types';
import type { Creation } from './useCreation';

// "Create an image": a model of a connected Gemini or OpenRouter key, a prompt, one generation.

const IMAGE_PROVIDERS: ReadonlySet<string> = new Set(['gemini', 'openrouter']);

/** The notice after "Find image models": one model, or a number of models. */
export function modelsFound(count: number): string {
  return `${count} image ${count === 1 ? 'model' : 'models'} found. A listed model still needs generation access.`;
}

export function ImageCard({ creation, connections }: { creation: Creation; connections: Slot[] }) {
  const { form, change, disabled, act, image } = creation;
  const usable = connections.filter((slot) => IMAGE_PROVIDERS.has(slot.provider));
  const off = disabled || !form.imageModel || form.prompt.trim() === '';
  const generate = async () => {
    if (off) return;
    const { imageConnection, imageModel, prompt } = form;
    await act(async () => {
      const made = await generateImage(imageConnection, imageModel, prompt);
      creation.setImage(made);
      return `Image generated and saved: ${made.path}`;
    });
  };
  return (
    <section className="studio-card" aria-labelledby="image-heading">
      <h2 id="image-heading">Create an image</h2>
      <label className="field">
        <span>AI connection</span>
        <select
          aria-label="Image connection"
          value={form.imageConnection}
          onChange={(event) => change({ imageConnection: event.currentTarget.value, imageModels: [], imageModel: '' })}
        >
          <option value="">Select Gemini or OpenRouter</option>
          {usable.map((slot) => (
            <option key={slot.id} value={slot.id}>
              {slot.nickname || slot.provider} · #{slot.ordinal}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        className="secondary"
        disabled={disabled || !form.imageConnection}
        onClick={() =>
          act(async () => {
            const models = await imageModels(form.imageConnection);
            const list = Array.isArray(models) ? models : [];
            change({ imageModels: list, imageModel: list[0] ?? '' });
            return modelsFound(list.length);
          })
        }
      >
        Find image models
      </button>
      <label className="field">
        <span>Image model</span>
        <select aria-label="Image model" value={form.imageModel} onChange={(event) => change({ imageModel: event.currentTarget.value })}>
          {form.imageModels.length === 0 && <option value="">—</option>}
          {form.imageModels.map((model) => (
            <option key={model} value={model}>
              {model}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>Describe the image</span>
        <textarea
          aria-label="Image prompt"
          maxLength={10_000}
          placeholder="A soft matte mascot logo…"
          value={form.prompt}
          onChange={(event) => change({ prompt: event.currentTarget.value })}
        />
      </label>
      <p className="fine">
        API charges may apply. Your spending mode is enforced. OpenRouter images require Balanced/Quality because this adapter cannot
        verify zero price. No automatic generation retries. Output saves to Downloads / Dorv Images.
      </p>
      <button
        type="button"
        className="primary"
        {...sendsTyped(off)}
        onClick={generate}
      >
        Generate and save image
      </button>
      {image && (
        <figure className="generated-image">
          <img src={image.dataUrl} alt="Generated image" />
          <figcaption>{image.path}</figcaption>
          {typeof image.cost === 'number' && <p className="fine">Reported request cost: ${image.cost}</p>}
          <button
            type="button"
            className="secondary"
            onClick={() => {
              change({ attach: true });
              creation.setCard('publish');
            }}
          >
            Use in a post
          </button>
        </figure>
      )}
    </section>
  );
}
