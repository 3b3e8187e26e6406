import { MeasuredArea } from '../lib/limits';
import { socialPublish } from '../shell/commands';
import { BotSelect } from './BotCard';
import type { Creation } from './useCreation';

// "Publish to Telegram / Bale": exactly this text, and the generated image when attached, to one destination.

/** A caption under a picture takes 1,024 characters; a text message 4,096. */
export const CAPTION_CHARACTERS = 1024;
export const MESSAGE_CHARACTERS = 4096;

export function PublishCard({ creation }: { creation: Creation }) {
  const { form, change, disabled, act, selected, image } = creation;
  const attached = form.attach && image !== null;
  const limit = { measure: 'characters' as const, max: form.attach ? CAPTION_CHARACTERS : MESSAGE_CHARACTERS };
  return (
    <section className="studio-card" aria-labelledby="publish-heading">
      <h2 id="publish-heading">Publish to Telegram / Bale</h2>
      <BotSelect creation={creation} label="Publishing bot" />
      <label className="field">
        <span>Destination</span>
        <input
          type="text"
          aria-label="Publishing target"
          placeholder="@channel / chat ID"
          value={form.destination}
          onChange={(event) => change({ destination: event.currentTarget.value })}
        />
      </label>
      <MeasuredArea label="Post text / image caption" name="Post text" id="post" value={form.post} limit={limit} onChange={(post) => change({ post })} />
      <label className="check">
        <input type="checkbox" disabled={!image} checked={attached} onChange={(event) => change({ attach: event.currentTarget.checked })} />
        Attach the generated image
      </label>
      {attached && <img className="publish-preview" src={image.dataUrl} alt="Post image preview" />}
      <p>
        The button below sends this exact content to the selected destination. Check the destination and preview first. Uncertain
        network results are not retried automatically.
      </p>
      <button
        type="button"
        className="primary"
        disabled={disabled || !selected || form.destination === '' || form.post.trim() === ''}
        onClick={() => act(() => socialPublish(selected, form.destination, form.post, form.attach && image ? image.path : null))}
      >
        Publish this post now
      </button>
    </section>
  );
}
