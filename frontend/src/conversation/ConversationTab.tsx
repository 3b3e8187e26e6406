import { Check } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { TrustedText } from '../lib/TrustedText';
import { showDirectionControls } from '../lib/bidi';
import { BrowserCards, DesktopControlSwitch, ScreenPreview } from '../desktop/DesktopParts';
import { AttachmentChip, Disclosure } from '../lib/controls';
import { useRequests } from '../request/context';
import { connectionModels, connectionName } from '../request/history';
import { useConnectionList, useShell } from '../state/contexts';
import { BusyFeedback, ViewComposer, WaitingApproval } from './bound';
import { useConversation } from './context';
import { MessageLog, MethodChoices } from './parts';

export const SUGGESTIONS = [
  'Write a short post about my shop and post it on X',
  'Make an image of a cozy coffee shop for social media',
  'Build a one-page website for a small bakery',
  'Plan my day in five simple steps',
];

const MODES = { free_only: 'Free only', balanced: 'Balanced', quality: 'Quality first' } as const;

function FirstSteps() {
  const view = useShell();
  const { openKeyPage, accountConnected } = useConversation();
  const hasKey = useConnectionList().connections.length > 0;
  return (
    <section aria-label="Three steps to your first task">
      <h2 className="section-heading">Three steps to your first task</h2>
      <ol className="onboarding">
        <li className={accountConnected ? 'completed' : undefined}>
          <span className="step-mark">{accountConnected ? <Check size={13} aria-label="Done" /> : '1'}</span>
          <div>
            <strong>Connect to the website</strong>
          </div>
          <button type="button" className="secondary" onClick={() => view.selectTab('account')}>
            Connect
          </button>
        </li>
        <li className={hasKey ? 'completed' : undefined}>
          <span className="step-mark">{hasKey ? <Check size={13} aria-label="Done" /> : '2'}</span>
          <div>
            <strong>Add an AI key</strong>
            <p className="fine">A free Gemini key from Google is enough to start. It takes about a minute.</p>
          </div>
          <button type="button" className="secondary" onClick={openKeyPage}>
            Get a free key
          </button>
          <button type="button" className="secondary" onClick={() => view.selectTab('connections')}>
            Paste it
          </button>
        </li>
        <li>
          <span className="step-mark">3</span>
          <div>
            <strong>Give Dorv its first task</strong>
            <p className="fine">A post on X, an image, a one-page website or a daily reminder. Write it in any language.</p>
          </div>
        </li>
      </ol>
    </section>
  );
}

function ModelPicker() {
  const view = useShell();
  const c = useRequests();
  const { connections, policy } = useConnectionList();
  const summary = c.autoRoute
    ? 'Auto'
    : c.connection && c.model
      ? `${showDirectionControls(c.connection.nickname || c.connection.provider)} · ${c.model}`
      : 'Not chosen';
  const fixed = c.autoRoute || c.state.busy;
  return (
    <Disclosure className="model-picker" summary={`Model: ${summary}`}>
      <label className="row">
        <input
          type="checkbox"
          aria-label="Automatic AI routing"
          checked={c.autoRoute}
          disabled={c.state.busy}
          onChange={(event) => c.setAutoRoute(event.target.checked)}
        />
        Let Dorv choose the model and key
      </label>
      {c.autoRoute && (
        <p className="fine">
          Automatic mode: {MODES[policy.mode] ?? MODES.balanced} · Change spending mode in Connections
        </p>
      )}
      <p className="fine">
        Dorv remembers the last 12 messages of this conversation. Save lasting preferences in Preferences → Memory. Ask for a
        website and Dorv prepares the files for your review.
      </p>
      <select aria-label="Connection" disabled={fixed} value={c.connection?.id ?? ''} onChange={(event) => c.chooseConnection(event.target.value)}>
        <option value="">No AI connected</option>
        {connections.map((slot) => (
          <option key={slot.id} value={slot.id}>
            {showDirectionControls(connectionName(slot))}
          </option>
        ))}
      </select>
      <select aria-label="Model" disabled={fixed} value={c.model} onChange={(event) => c.chooseModel(event.target.value)}>
        {connectionModels(c.connection).map((id) => (
          <option key={id} value={id}>
            {id}
          </option>
        ))}
      </select>
      <button type="button" className="text-button" onClick={() => view.selectTab('connections')}>
        Manage
      </button>
    </Disclosure>
  );
}

export function ConversationTab() {
  const { tab } = useShell();
  const c = useRequests();
  const { busy, proposal, methods, routeLine } = c.state;
  const conversation = useConversation();
  const { messages, intake } = conversation;
  const log = useRef<HTMLDivElement>(null);
  // The log scrolls inside its own box, so it is the log's last message that must come into view
  // (which moves the box and, as far as needed, the column around it). The component is only drawn
  // in the full panel, so a change of layout draws it afresh and runs this too.
  useEffect(() => {
    log.current?.lastElementChild?.scrollIntoView?.({ block: 'nearest', behavior: 'instant' });
  }, [messages, proposal, busy, tab]);
  // The suggestions wait until both first steps are done: the account and a key.
  const hasKey = useConnectionList().connections.length > 0;
  const ready = conversation.accountConnected && hasKey;
  return (
    <>
      <div className="intro">
        <p className="eyebrow">A QUIETER WAY TO GET THINGS DONE</p>
        <h1>
          A little help,
          <br />
          <em>a lot more room.</em>
        </h1>
        <p>Tell me what’s on your mind. We’ll take it one small step at a time.</p>
      </div>
      <div className="row conversation-actions">
        <button type="button" className="secondary" disabled={busy} onClick={conversation.newConversation}>
          New conversation
        </button>
        <button type="button" className="secondary" disabled={busy} onClick={conversation.deleteConversation}>
          Delete this conversation
        </button>
      </div>
      {conversation.recent.length > 0 && (
        <nav className="row recent-conversations" aria-label="Recent conversations">
          {conversation.recent.map((entry) => (
            <button key={entry.id} type="button" className="text-button" disabled={busy} onClick={() => conversation.openRecent(entry.id)}>
              <TrustedText text={entry.title} />
            </button>
          ))}
        </nav>
      )}
      <MessageLog messages={messages} logRef={log} />
      {messages.length === 0 && !ready && <FirstSteps />}
      {messages.length === 0 && ready && (
        <div className="suggestions">
          {SUGGESTIONS.map((text, index) => (
            <button key={text} type="button" onClick={() => c.setComposer(text)}>
              <span className="suggestion-number">{String(index + 1).padStart(2, '0')}</span>
              {text}
            </button>
          ))}
        </div>
      )}
      <WaitingApproval />
      <BusyFeedback />
      <MethodChoices methods={methods} onChoose={c.chooseMethod} />
      <BrowserCards />
      <AttachmentChip attachment={intake.attachment} onRemove={intake.remove} />
      <ViewComposer className="composer" placeholder="What shall we do together?" />
      <DesktopControlSwitch />
      <ScreenPreview />
      <div className="model-row">
        {routeLine && <span className="fine route-line">{routeLine}</span>}
        <ModelPicker />
      </div>
    </>
  );
}
