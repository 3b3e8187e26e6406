import { useCallback, useEffect, useState, type RefObject } from 'react';
import { newId } from '../app/stored-state';
import { conversationTitle, loadRecent, saveRecent, withFirst, without } from './local-conversations';
import type { ConversationHost } from './useConversation';

// New, deleted and earlier conversations, kept on this computer.
export function useLocalConversations(live: RefObject<ConversationHost>) {
  const [recent, setRecent] = useState(loadRecent);
  useEffect(() => saveRecent(recent), [recent]);

  const startFresh = useCallback((bubble: string, mood: string) => {
    const host = live.current;
    host.setThread(newId());
    host.setMessages([]);
    host.showBubble(bubble);
    host.engage();
    host.setMood(mood);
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
      if (!entry || host.request.busy) return;
      const current = { id: host.thread, title: conversationTitle(host.messages), messages: host.messages };
      setRecent((list) => {
        const rest = without(list, id);
        return host.messages.length > 0 ? withFirst(rest, current) : rest;
      });
      host.setThread(entry.id);
      host.setMessages(entry.messages);
      host.selectTab('chat');
      host.showBubble('Here it is.');
    },
    [recent],
  );

  return { recent, newConversation, deleteConversation, openRecent };
}
