import { useEffect, useRef } from 'react';
import { BrowserCards, DesktopControlSwitch } from '../desktop/DesktopParts';
import { AttachmentChip, Notice } from '../lib/controls';
import { useRequests } from '../request/context';
import { useNotices } from '../state/contexts';
import { BusyFeedback, ViewComposer, WaitingApproval } from './bound';
import { useConversation } from './context';
import { MessageText, MethodChoices } from './parts';

/** The dock's chat: the latest answer and what waits on it, and a line to type the next request. */
export function QuickChat({ expanded }: { expanded: boolean }) {
  const c = useRequests();
  const { busy, proposal, methods, desktop } = c.state;
  const { messages, intake } = useConversation();
  const { notice, dismissNotice } = useNotices();
  const lastAnswer = [...messages].reverse().find((message) => message.role === 'assistant');
  const response = useRef<HTMLDivElement>(null);
  useEffect(() => {
    response.current?.scrollTo?.({ top: 0 });
  }, [lastAnswer?.id, expanded, notice]);
  const quiet =
    !notice && !lastAnswer && !busy && methods.length === 0 && desktop.cards.length === 0 && !proposal;
  return (
    <div className="dock-chat">
      <div className="dock-response" aria-live="polite">
        {/* The card stays out of the scrolling part, so its field and buttons never scroll away. */}
        <div className="dock-scroll" ref={response}>
          <Notice text={notice} onDismiss={dismissNotice} />
          {lastAnswer && <MessageText className="dock-answer" message={lastAnswer} />}
          <BusyFeedback />
          <MethodChoices methods={methods} onChoose={c.chooseMethod} />
          <BrowserCards compact />
          {quiet && <p className="dock-notice">What can I take off your hands?</p>}
        </div>
        <WaitingApproval compact />
      </div>
      <AttachmentChip attachment={intake.attachment} onRemove={intake.remove} />
      <ViewComposer className="dock-input" placeholder="Ask Dorv…" blocked={proposal !== null} />
      <DesktopControlSwitch />
    </div>
  );
}
