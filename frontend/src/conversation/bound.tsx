import { FileButton } from '../app/controls';
import type { ShellView } from '../app/view';
import { ApprovalCard, Composer } from './parts';
import { feedbackLine, TaskFeedback } from './TaskFeedback';

// The conversation's controls tied to the shell's state, the same in the full panel and the dock.

/** Whether a send can start now: text, nothing running, no file on its way. */
export function canSend(view: ShellView, text: string): boolean {
  const receiving = view.intake.phase === 'hover' || view.intake.phase === 'receiving';
  return text.trim() !== '' && !view.busy && !receiving;
}

export function WaitingApproval({ view, compact = false }: { view: ShellView; compact?: boolean }) {
  const c = view.conversation;
  return (
    <ApprovalCard
      compact={compact}
      proposal={view.proposal}
      correction={c.correction}
      onCorrection={c.setCorrection}
      busy={view.busy}
      onApprove={c.approve}
      onDecline={view.stop}
    />
  );
}

export function BusyFeedback({ view }: { view: ShellView }) {
  if (!view.busy) return null;
  return <TaskFeedback line={feedbackLine(view.progress, view.routeLine)} persian={view.persian} onStop={view.stop} />;
}

export function ViewComposer({ view, className, placeholder, blocked = false }: { view: ShellView; className: string; placeholder: string; blocked?: boolean }) {
  const c = view.conversation;
  return (
    <Composer
      className={className}
      text={c.composer}
      onText={c.setComposer}
      onSend={() => c.send(c.composer)}
      placeholder={placeholder}
      canSend={canSend(view, c.composer) && !blocked}
    >
      <FileButton disabled={view.busy} onChoose={view.chooseFile} />
    </Composer>
  );
}
