import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import type { Notices } from '../request/useRequest';
import type { TabId } from '../state/navigation';
import { newId, type ChatMessage } from '../state/stored-state';
import { conversationTitle, loadRecent, saveRecent, withFirst, without } from './local-conversations';

/** The conversation these act on, and the shell's answers to them. */
export interface ConversationLog {
  thread: string;
  setThread: (thread: string) => void;
  messages: ChatMessage[];
  setMessages: Dispatch<SetStateAction<ChatMessage[]>>;
  busy: boolean;
  notices: Notices;
  selectTab: (tab: TabId) => void;
}

// New, deleted and earlier conversations, kept on this computer.
export function useLocalConversations(log: ConversationLog) {
  const live = useRef(log);
  live.current = log;
  const [recent, setRecent] = useState(loadRecent);
  useEffect(() => saveRecent(recent), [recent]);

  const startFresh = useCallback((bubble: string, mood: string) => {
    const host = live.current;
    host.setThread(newId());
    host.setMessages([]);
    host.notices.showBubble(bubble);
    host.notices.engage();
    host.notices.setMood(mood, false, 'keep');
  }, []);

  const newConversation = useCallback(() => {
    const { thread, messages } = live.current;
    if (messages.length > 0) setRecent((list) => withFirst(list, { id: thread, title: conversationTitle(messages), messages }));
    startFresh('New conversation.', 'greeting');
  }, [startFresh]);

  const deleteConversation = useCallback(() => {
    const { thread } = live.current;
    setRecent((list) => without(list, thread));
    startFresh('Deleted.', 'shy');
  }, [startFresh]);

  const openRecent = useCallback(
    (id: string) => {
      const host = live.current;
      const entry = recent.find((item) => item.id === id);
      if (!entry || host.busy) return;
      const current = { id: host.thread, title: conversationTitle(host.messages), messages: host.messages };
      setRecent((list) => {
        const rest = without(list, id);
        return host.messages.length > 0 ? withFirst(rest, current) : rest;
      });
      host.setThread(entry.id);
      host.setMessages(entry.messages);
      host.selectTab('chat');
      host.notices.showBubble('Here it is.');
    },
    [recent],
  );

  return { recent, newConversation, deleteConversation, openRecent };
}
