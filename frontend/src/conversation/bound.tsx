import { FileButton } from '../lib/controls';
import { useRequests } from '../request/context';
import { fileArriving, type AttachmentSource } from '../request/useRequest';
import { useShell } from '../state/contexts';
import { useConversation } from './context';
import { ApprovalCard, Composer } from './parts';
import { feedbackLine, TaskFeedback } from './TaskFeedback';

// The conversation's controls tied to the shell's state, the same in the full panel and the dock.

/** Whether a send can start now: text, nothing running, no file on its way. */
export function canSend(busy: boolean, phase: AttachmentSource['phase'], text: string): boolean {
  return text.trim() !== '' && !busy && !fileArriving(phase);
}

export function WaitingApproval({ compact = false }: { compact?: boolean }) {
  const c = useRequests();
  return (
    <ApprovalCard
      compact={compact}
      proposal={c.state.proposal}
      correction={c.correction}
      onCorrection={c.setCorrection}
      busy={c.state.busy}
      onApprove={c.approve}
      onDecline={c.stop}
    />
  );
}

export function BusyFeedback() {
  const { state, stop } = useRequests();
  if (!state.busy) return null;
  return <TaskFeedback line={feedbackLine(state.progress, state.routeLine)} persian={state.persian} onStop={stop} />;
}

export function ViewComposer({ className, placeholder, blocked = false }: { className: string; placeholder: string; blocked?: boolean }) {
  const c = useRequests();
  const { intake } = useConversation();
  const { chooseFile } = useShell();
  const allowed = canSend(c.state.busy, intake.phase, c.composer) && !blocked;
  const send = c.send;
  return (
    <Composer
      className={className}
      text={c.composer}
      onText={c.setComposer}
      onSend={() => allowed && send(c.composer)}
      placeholder={placeholder}
      canSend={allowed}
    >
      <FileButton disabled={c.state.busy} onChoose={chooseFile} />
    </Composer>
  );
}
