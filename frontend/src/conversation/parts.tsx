import { ArrowUp } from 'lucide-react';
import './conversation.css';
import { useState, type KeyboardEvent, type Ref } from 'react';
import { Disclosure } from '../lib/controls';
import { TrustedText } from '../lib/TrustedText';
import { sendsTyped } from '../lib/typed-keys';
import type { ChatMessage } from '../state/stored-state';
import type { Method, Proposal } from '../shell/types';
import { actionPreview, PROJECT_LOCATION, projectFiles } from '../request/history';

export function MessageText({ message, className }: { message: ChatMessage; className?: string }) {
  return (
    <div className={className} dir="auto">
      {message.text}
      {message.image && <img className="chat-generated-image" src={message.image} alt="Generated image" />}
    </div>
  );
}

/** The conversation; it scrolls on its own, and takes the focus so the keyboard can scroll it too. */
export function MessageLog({ messages, logRef }: { messages: readonly ChatMessage[]; logRef?: Ref<HTMLDivElement> }) {
  return (
    <div ref={logRef} className="chat-log" role="log" aria-live="polite" aria-label="Conversation" tabIndex={0}>
      {messages.map((message) => (
        <div key={message.id} className={`message ${message.role}`} data-role={message.role}>
          {message.role === 'assistant' ? (
            <span className="brand-mark" aria-label="Dorv">
              d.
            </span>
          ) : (
            <span>YOU</span>
          )}
          <MessageText message={message} />
        </div>
      ))}
    </div>
  );
}

export function MethodChoices({ methods, onChoose }: { methods: readonly Method[]; onChoose: (method: Method) => void }) {
  if (methods.length === 0) return null;
  return (
    <div className="method-choices" role="group" aria-label="Ways to help">
      {methods.map((method, index) => (
        <div key={`${method.tool}-${index}`}>
          <strong>{method.title}</strong>
          <p>{method.benefit}</p>
          <p className="trade-off">{method.tradeoff}</p>
          <Disclosure summary="Task details">
            <p>{method.prompt}</p>
          </Disclosure>
          <button type="button" className="secondary" onClick={() => onChoose(method)}>
            {method.title}
          </button>
        </div>
      ))}
    </div>
  );
}

export function ActionPreview({ proposal }: { proposal: Proposal }) {
  const { action } = proposal;
  if (action.kind !== 'project') {
    return (
      <pre>
        <TrustedText text={actionPreview(action)} />
      </pre>
    );
  }
  return (
    <div className="proposed">
      <p>
        <TrustedText text={actionPreview(action)} />
      </p>
      <p>{PROJECT_LOCATION}</p>
      {projectFiles(action).map((file, index) => (
        <Disclosure key={`${file.path}-${index}`} summary={<TrustedText text={file.path} />}>
          <pre>
            <TrustedText text={file.content} />
          </pre>
        </Disclosure>
      ))}
    </div>
  );
}

export interface ApprovalProps {
  proposal: Proposal | null;
  correction: string;
  onCorrection: (text: string) => void;
  busy: boolean;
  onApprove: () => void;
  onDecline: () => void;
  compact?: boolean;
}

export function ApprovalCard({ proposal, correction, onCorrection, busy, onApprove, onDecline, compact = false }: ApprovalProps) {
  if (!proposal) return null;
  const revising = correction.trim() !== '';
  const approveLabel = revising ? 'Revise plan' : compact ? 'Approve' : 'Approve this action';
  return (
    <section className="approval" aria-label="Approval">
      {!compact && <p className="eyebrow">YOUR CALL</p>}
      <strong>
        <TrustedText text={proposal.summary} />
      </strong>
      {compact ? (
        <Disclosure summary="Action details">
          <ActionPreview proposal={proposal} />
        </Disclosure>
      ) : (
        <ActionPreview proposal={proposal} />
      )}
      <textarea
        aria-label="Revise action"
        placeholder={compact ? 'Want to change something?' : 'Change something? Tell me here…'}
        value={correction}
        onChange={(event) => onCorrection(event.target.value)}
      />
      <div className="row">
        <button type="button" className="primary" disabled={busy} onClick={onApprove}>
          {approveLabel}
        </button>
        <button type="button" className="stop" onClick={onDecline}>
          No, thanks
        </button>
      </div>
    </section>
  );
}

/** Enter without Shift, outside an input method's composition, sends. */
export function sendsOnEnter(event: KeyboardEvent<HTMLTextAreaElement>): boolean {
  return event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing;
}

export interface ComposerProps {
  text: string;
  onText: (text: string) => void;
  onSend: () => void;
  placeholder: string;
  canSend: boolean;
  className: string;
  children?: React.ReactNode;
}

export function Composer({ text, onText, onSend, placeholder, canSend, className, children }: ComposerProps) {
  const [composing, setComposing] = useState(false);
  return (
    <div className={className}>
      <textarea
        aria-label="Message Dorv"
        placeholder={placeholder}
        value={text}
        onChange={(event) => onText(event.target.value)}
        onCompositionStart={() => setComposing(true)}
        onCompositionEnd={() => setComposing(false)}
        onKeyDown={(event) => {
          if (!sendsOnEnter(event) || composing) return;
          event.preventDefault();
          if (canSend) onSend();
        }}
      />
      <div className="composer-bottom">
        {children}
        <button type="button" className="send" aria-label="Send message" {...sendsTyped(!canSend)} onClick={onSend}>
          <ArrowUp size={16} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}
