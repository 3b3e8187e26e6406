import { useState } from 'react';
import { useRequests } from '../request/context';
import type { ResultReceipt } from '../state/stored-state';
import { useDay } from './context';
import { CreationSlot } from './CreationSlot';
import { shownTime } from './dates';
import { continueText } from './receipts';
import './day.css';

const PREPARED: readonly { label: string; text: string }[] = [
  { label: 'Create an image', text: 'Create an image for my business. Ask me about its style and purpose first.' },
  {
    label: 'Set up a bot',
    text: 'Help me set up a Telegram customer-support bot. Ask about my business and explain what is needed to keep it running.',
  },
  { label: 'Build a website', text: 'Help me build a website. Ask what it should do first.' },
];

function Receipt({ receipt, busy }: { receipt: ResultReceipt; busy: boolean }) {
  const { askInChat, removeResult } = useDay();
  return (
    <li className="receipt">
      {receipt.createdAt !== undefined && <small className="fine">{shownTime(receipt.createdAt)}</small>}
      <h2>{receipt.title}</h2>
      {receipt.image && <img src={receipt.image} alt="Generated result" />}
      <p>{receipt.summary}</p>
      {receipt.path !== undefined && <p className="fine">Saved file: {receipt.path}</p>}
      <div className="row">
        <button type="button" className="secondary" disabled={busy} onClick={() => askInChat(continueText(receipt))}>
          Continue in chat
        </button>
        <button type="button" className="text-button" onClick={() => removeResult(receipt.id)}>
          Remove from history
        </button>
      </div>
    </li>
  );
}

function FirstIdea({ busy }: { busy: boolean }) {
  const { askInChat } = useDay();
  return (
    <div className="first-idea">
      <h2>Your next idea starts in chat</h2>
      <p>Describe the outcome. Dorv will ask for missing details and guide you to the access it needs.</p>
      <div className="row">
        {PREPARED.map(({ label, text }) => (
          <button key={label} type="button" className="secondary" disabled={busy} onClick={() => askInChat(text)}>
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The results history; the creation tools open below it, at once when a creation request brought the user here. */
export function ResultsTab({ creationRequest = null }: { creationRequest?: { id: string } | null }) {
  const { results, askInChat } = useDay();
  const { busy } = useRequests().state;
  const [toolsOpen, setToolsOpen] = useState(creationRequest !== null);
  return (
    <section>
      <p className="eyebrow">YOUR REQUESTS · REAL OUTPUTS</p>
      <h1>Results.</h1>
      <p>Tell Dorv what you need in chat. Find saved images and tool receipts here, then ask for changes or a next step.</p>
      <button type="button" className="primary" disabled={busy} onClick={() => askInChat('')}>
        Ask Dorv
      </button>
      {results.length === 0 ? (
        <FirstIdea busy={busy} />
      ) : (
        <ul className="receipts" aria-label="Results">
          {[...results].reverse().map((receipt) => (
            <Receipt key={receipt.id} receipt={receipt} busy={busy} />
          ))}
        </ul>
      )}
      <p className="fine">
        History stays on this device. Removing a receipt does not delete its file or undo a published post. Image previews last for this session;
        saved file paths remain.
      </p>
      <button type="button" className="text-button" aria-expanded={toolsOpen} disabled={busy} onClick={() => setToolsOpen((open) => !open)}>
        {toolsOpen ? 'Hide advanced tools' : 'Advanced creation tools'}
      </button>
      {toolsOpen && <CreationSlot />}
    </section>
  );
}
