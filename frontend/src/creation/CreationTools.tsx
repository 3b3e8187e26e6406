import { TrustedText } from '../lib/TrustedText';
import type { HandedScreen } from '../request/machine';
import type { Slot } from '../shell/types';
import { BotCard } from './BotCard';
import { ImageCard } from './ImageCard';
import { PublishCard } from './PublishCard';
import { useCreation, type Card } from './useCreation';
import '../styles/tools-and-creation.css';

// The advanced creation tools: an image, a bot of the user's own, a post through it. Nothing runs
// by itself; each button is one command, and its answer goes to the conversation as a receipt.

const CARDS: readonly { id: Card; label: string }[] = [
  { id: 'image', label: 'Image' },
  { id: 'bot', label: 'Bot setup' },
  { id: 'publish', label: 'Publish' },
];

export interface CreationToolsProps extends HandedScreen {
  connections: Slot[];
}

/** Mount it anew for each request handed over: the request fills the fields once, at the start. */
export function CreationTools({ native, connections, request, busy, setBusy, onReceipt }: CreationToolsProps) {
  const creation = useCreation({ native, request, busy, setBusy, onReceipt });
  return (
    <section className="social-studio creation-tools" lang="en" dir="ltr">
      <p className="eyebrow">CREATE · CONNECT · PUBLISH</p>
      <h2>Advanced creation tools.</h2>
      <p className="intro">
        Generate an image, connect a bot, and publish with a real service receipt. Independent bot packages run separately from Dorv.
      </p>
      {!native && <p className="fine">Preview only. Connections and generation require the installed app; do not paste real tokens here.</p>}
      {request && (
        <section className="studio-card" aria-label="Selected task">
          <h3>
            <TrustedText text={request.title} />
          </h3>
          <p>
            <TrustedText text={request.prompt} />
          </p>
          <p className="fine">Review the prepared details below. No publication or account change has run yet.</p>
        </section>
      )}
      <div className="studio-tabs">
        {CARDS.map((card) => (
          <button
            key={card.id}
            type="button"
            className={card.id === creation.card ? 'primary' : 'secondary'}
            aria-pressed={card.id === creation.card}
            onClick={() => creation.setCard(card.id)}
          >
            {card.label}
          </button>
        ))}
      </div>
      {creation.running && (
        <button type="button" className="text-button stop" onClick={creation.stop}>
          Stop
        </button>
      )}
      {creation.notice && (
        <pre className="studio-notice" role="status">
          {creation.notice}
        </pre>
      )}
      {creation.card === 'image' && <ImageCard creation={creation} connections={connections} />}
      {creation.card === 'bot' && <BotCard creation={creation} native={native} connections={connections} />}
      {creation.card === 'publish' && <PublishCard creation={creation} />}
      <p className="fine studio-boundary">
        Instagram / YouTube: official account authorization and connector implementation are still required. This build does not log in,
        publish or manage them automatically.
      </p>
    </section>
  );
}
