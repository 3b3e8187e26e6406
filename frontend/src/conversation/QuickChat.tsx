import { useEffect, useRef } from 'react';
import { AttachmentChip, Notice } from '../app/controls';
import type { ShellView } from '../app/view';
import { BusyFeedback, ViewComposer, WaitingApproval } from './bound';
import { BrowserCards, DesktopControlSwitch } from '../desktop/DesktopParts';
import { MessageText, MethodChoices } from './parts';

/** The dock's chat: the latest answer and what waits on it, and a line to type the next request. */
export function QuickChat({ view, expanded }: { view: ShellView; expanded: boolean }) {
  const c = view.conversation;
  const lastAnswer = [...view.messages].reverse().find((message) => message.role === 'assistant');
  const response = useRef<HTMLDivElement>(null);
  useEffect(() => {
    response.current?.scrollTo?.({ top: 0 });
  }, [lastAnswer?.id, expanded, view.notice]);
  const quiet =
    !view.notice && !lastAnswer && !view.busy && c.methods.length === 0 && c.desktop.cards.length === 0 && !view.proposal;
  return (
    <div className="dock-chat">
      <div className="dock-response" aria-live="polite">
        {/* The card stays out of the scrolling part, so its field and buttons never scroll away. */}
        <div className="dock-scroll" ref={response}>
          <Notice text={view.notice} onDismiss={view.dismissNotice} />
          {lastAnswer && <MessageText className="dock-answer" message={lastAnswer} />}
          <BusyFeedback view={view} />
          <MethodChoices methods={c.methods} onChoose={c.chooseMethod} />
          <BrowserCards view={view} compact />
          {quiet && <p className="dock-notice">What can I take off your hands?</p>}
        </div>
        <WaitingApproval view={view} compact />
      </div>
      <AttachmentChip attachment={view.intake.attachment} onRemove={view.intake.remove} />
      <ViewComposer view={view} className="dock-input" placeholder="Ask Dorv…" blocked={view.proposal !== null} />
      <DesktopControlSwitch view={view} />
    </div>
  );
}
