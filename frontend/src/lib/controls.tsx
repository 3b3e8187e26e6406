import { Paperclip, Square, X } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { TrustedText } from './TrustedText';
import type { Attachment } from '../shell/types';

export function Notice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  if (!text) return null;
  return (
    <div className="notice" role="status">
      <span>{text}</span>
      <button type="button" className="icon-button" aria-label="Dismiss notice" onClick={onDismiss}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

export function AttachmentChip({ attachment, onRemove }: { attachment: Attachment | null; onRemove: () => void }) {
  if (!attachment) return null;
  return (
    <div className="attachment-chip">
      <Paperclip size={15} aria-hidden="true" />
      <div className="attachment-text">
        <strong className="attachment-name">
          <TrustedText text={attachment.name} />
        </strong>
        <span className="attachment-detail">Ready for your next message · not sent yet</span>
      </div>
      <button type="button" className="icon-button" aria-label="Remove attachment" onClick={onRemove}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}

export function FileButton({ disabled, onChoose }: { disabled: boolean; onChoose: () => void }) {
  return (
    <button type="button" className="icon-button" aria-label="Choose a file" disabled={disabled} onClick={onChoose}>
      <Paperclip size={16} aria-hidden="true" />
    </button>
  );
}

export function UpdateButton({ shown, onOpen }: { shown: boolean; onOpen: () => void }) {
  if (!shown) return null;
  return (
    <button type="button" className="update-button" onClick={onOpen}>
      Update
    </button>
  );
}

export function StopButton({ label, onStop }: { label: string; onStop: () => void }) {
  return (
    <button type="button" className="icon-button stop" aria-label={label} onClick={onStop}>
      <Square size={13} aria-hidden="true" />
    </button>
  );
}

/** A collapsible block whose content is built only while it is open. */
export function Disclosure({ summary, className, children }: { summary: ReactNode; className?: string; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <details className={className} open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary>{summary}</summary>
      {open && children}
    </details>
  );
}
