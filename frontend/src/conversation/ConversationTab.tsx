import { Check } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { AttachmentChip } from '../app/controls';
import { showDirectionControls } from '../lib/bidi';
import { TrustedText } from '../lib/TrustedText';
import { FREE_KEY_PAGE } from '../shell/links';
import { appOpenLink } from '../shell/commands';
import { failureText } from '../lib/failure';
import type { ShellView } from '../app/view';
import { connectionModels, connectionName } from './history';
import { BusyFeedback, ViewComposer, WaitingApproval } from './bound';
import { BrowserCards, DesktopControlSwitch, ScreenPreview } from '../desktop/DesktopParts';
import { Disclosure, MessageLog, MethodChoices } from './parts';

export const SUGGESTIONS = [
  'Write a short post about my shop and post it on X',
  'Make an image of a cozy coffee shop for social media',
  'Build a one-page website for a small bakery',
  'Plan my day in five simple steps',
];

// The free-key page opens in the default browser; a refusal is told as a notice.
function openFreeKeyPage(showNotice: (text: string) => void) {
  appOpenLink(FREE_KEY_PAGE).catch((failure) => showNotice(failureText(failure)));
}

const MODES = { free_only: 'Free only', balanced: 'Balanced', quality: 'Quality first' } as const;

function FirstSteps({ view }: { view: ShellView }) {
  const hasKey = view.connections.length > 0;
  return (
    <section aria-label="Three steps to your first task">
      <h2 className="section-heading">Three steps to your first task</h2>
      <ol className="onboarding">
        <li>
          <span className="step-mark">1</span>
          <div>
            <strong>Connect to the website</strong>
            <p className="fine">Keeping conversations in your Dorv account is not available in this version yet.</p>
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
          <button type="button" className="secondary" onClick={() => openFreeKeyPage(view.preferences.showNotice)}>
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

function ModelPicker({ view }: { view: ShellView }) {
  const c = view.conversation;
  const summary = c.autoRoute
    ? 'Auto'
    : c.connection && c.model
      ? `${showDirectionControls(c.connection.nickname || c.connection.provider)} · ${c.model}`
      : 'Not chosen';
  const fixed = c.autoRoute || view.busy;
  return (
    <Disclosure className="model-picker" summary={`Model: ${summary}`}>
      <label className="row">
        <input
          type="checkbox"
          aria-label="Automatic AI routing"
          checked={c.autoRoute}
          disabled={view.busy}
          onChange={(event) => c.setAutoRoute(event.target.checked)}
        />
        Let Dorv choose the model and key
      </label>
      {c.autoRoute && (
        <p className="fine">
          Automatic mode: {MODES[view.policy.mode] ?? MODES.balanced} · Change spending mode in Connections
        </p>
      )}
      <p className="fine">
        Dorv remembers the last 12 messages of this conversation. Save lasting preferences in Preferences → Memory. Ask for a
        website and Dorv prepares the files for your review.
      </p>
      <select aria-label="Connection" disabled={fixed} value={c.connection?.id ?? ''} onChange={(event) => c.chooseConnection(event.target.value)}>
        <option value="">No AI connected</option>
        {view.connections.map((slot) => (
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

export function ConversationTab({ view }: { view: ShellView }) {
  const c = view.conversation;
  const log = useRef<HTMLDivElement>(null);
  // The log scrolls inside its own box, so it is the log's last message that must come into view
  // (which moves the box and, as far as needed, the column around it). The component is only drawn
  // in the full panel, so a change of layout draws it afresh and runs this too.
  useEffect(() => {
    log.current?.lastElementChild?.scrollIntoView?.({ block: 'nearest', behavior: 'instant' });
  }, [view.messages, view.proposal, view.busy, view.tab]);
  const hasKey = view.connections.length > 0;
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
        <button type="button" className="secondary" disabled={view.busy} onClick={c.newConversation}>
          New conversation
        </button>
        <button type="button" className="secondary" disabled={view.busy} onClick={c.deleteConversation}>
          Delete this conversation
        </button>
      </div>
      {c.recent.length > 0 && (
        <nav className="row recent-conversations" aria-label="Recent conversations">
          {c.recent.map((entry) => (
            <button key={entry.id} type="button" className="text-button" disabled={view.busy} onClick={() => c.openRecent(entry.id)}>
              <TrustedText text={entry.title} />
            </button>
          ))}
        </nav>
      )}
      <MessageLog messages={view.messages} logRef={log} />
      {view.messages.length === 0 && !hasKey && <FirstSteps view={view} />}
      {view.messages.length === 0 && hasKey && (
        <div className="suggestions">
          {SUGGESTIONS.map((text, index) => (
            <button key={text} type="button" onClick={() => c.setComposer(text)}>
              <span className="suggestion-number">{String(index + 1).padStart(2, '0')}</span>
              {text}
            </button>
          ))}
        </div>
      )}
      <WaitingApproval view={view} />
      <BusyFeedback view={view} />
      <MethodChoices methods={c.methods} onChoose={c.chooseMethod} />
      <BrowserCards view={view} />
      <AttachmentChip attachment={view.intake.attachment} onRemove={view.intake.remove} />
      <ViewComposer view={view} className="composer" placeholder="What shall we do together?" />
      <DesktopControlSwitch view={view} />
      <ScreenPreview view={view} />
      <div className="model-row">
        {view.routeLine && <span className="fine route-line">{view.routeLine}</span>}
        <ModelPicker view={view} />
      </div>
    </>
  );
}
