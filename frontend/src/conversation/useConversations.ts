import { useCallback, useRef, useState, type Dispatch } from 'react';
import { failureText } from '../lib/failure';
import type { Notices } from '../request/useRequest';
import { chatDelete, chatLoad } from '../shell/commands';
import type { ChatEvent, ChatLog } from '../state/chat-log';
import { changeMood, type MoodChange } from '../state/mood';
import { conversationMood } from '../state/mood-rules';
import type { TabId } from '../state/navigation';
import { newId, type ChatMessage } from '../state/stored-state';
import { readLoadAnswer, type LoadedChat } from './cloud-conversations';
import { conversationTitle, fromAccount, withFirst, without, type RecentEntry } from './local-conversations';
import { useCloudSync } from './useCloudSync';

/** The conversation these act on, and the shell's answers to them. */
export interface ConversationHost {
  chat: ChatLog;
  tellChat: Dispatch<ChatEvent>;
  busy: boolean;
  notices: Notices;
  selectTab: (tab: TabId) => void;
  /** The desktop is paired with the Dorv account. */
  accountConnected: boolean;
  /** Takes the earlier-conversations context the account hands out. */
  setEarlier: (context: string) => void;
  /** Drops what the task list and the results recorded of the requests these messages made, and has
   * the removed text leave the disk. */
  forgetRequests: (messages: readonly ChatMessage[]) => void;
}

export const deleteRefusedNotice = (reason: string) =>
  `Deleted on this computer, but the copy in your Dorv account could not be removed. ${reason}`;

// New, deleted and earlier conversations: the current one is kept on this computer and, while the
// desktop is paired, in the Dorv account too; the earlier ones are the account's, listed by name.
export function useConversations(host: ConversationHost) {
  const live = useRef(host);
  live.current = host;
  const [recent, setRecent] = useState<RecentEntry[]>([]);
  const { thread, messages } = host.chat;
  const cloud = useCloudSync({ thread, messages, connected: host.accountConnected });
  const loadedOnce = useRef(false);
  const deleting = useRef(false);

  const startFresh = useCallback((bubble: string, mood: MoodChange) => {
    const host = live.current;
    host.tellChat({ type: 'cleared', thread: newId() });
    host.notices.showBubble(bubble);
    host.notices.engage();
    changeMood(host.notices.setMood, mood);
  }, []);

  const applyLoaded = useCallback((loaded: LoadedChat) => {
    live.current.setEarlier(loaded.context);
    setRecent(fromAccount(loaded.others));
  }, []);

  /** Once per page, at the first "connected" report: the account's conversation and its list. */
  const loadAfterPairing = useCallback(async () => {
    if (loadedOnce.current) return;
    loadedOnce.current = true;
    let taken: ChatLog | undefined;
    try {
      const loaded = readLoadAnswer(await chatLoad());
      applyLoaded(loaded);
      const host = live.current;
      if (host.chat.messages.length === 0) {
        if (loaded.chat && loaded.chat.messages.length > 0) {
          taken = { thread: loaded.chat.id, messages: loaded.chat.messages };
          host.tellChat({ type: 'replaced', ...taken });
        }
      } else if (loaded.chatId && loaded.chatId !== host.chat.thread) {
        const entry = { id: loaded.chatId, title: loaded.chatTitle };
        setRecent((list) => withFirst(list, entry));
      }
    } catch {
      // Without the account's copy the page goes on with its own.
    } finally {
      cloud.markReady(taken);
    }
  }, [applyLoaded, cloud]);

  const newConversation = useCallback(() => {
    cloud.saveNow();
    const { thread, messages } = live.current.chat;
    if (messages.length > 0) setRecent((list) => withFirst(list, { id: thread, title: conversationTitle(messages) }));
    startFresh('New conversation.', conversationMood('new'));
  }, [cloud, startFresh]);

  const deleteConversation = useCallback(async () => {
    if (deleting.current) return;
    const { chat, accountConnected } = live.current;
    const { thread, messages } = chat;
    // A save still waiting would put the conversation back into the account.
    cloud.cancelSave();
    let refused: string | undefined;
    if (accountConnected) {
      deleting.current = true;
      try {
        await chatDelete(thread);
      } catch (reason) {
        refused = failureText(reason);
      } finally {
        deleting.current = false;
      }
    }
    setRecent((list) => without(list, thread));
    live.current.forgetRequests(messages);
    // The person moved on while the account answered: their new conversation stays.
    if (live.current.chat.thread !== thread) return;
    startFresh(refused === undefined ? 'Deleted.' : 'Deleted on this computer.', conversationMood('deleted'));
    if (refused !== undefined) live.current.notices.showNotice(deleteRefusedNotice(refused));
  }, [cloud, startFresh]);

  const openRecent = useCallback(
    async (id: string) => {
      if (live.current.busy) return;
      cloud.saveNow();
      let loaded: LoadedChat;
      try {
        loaded = readLoadAnswer(await chatLoad(id));
      } catch (reason) {
        live.current.notices.showNotice(failureText(reason));
        return;
      }
      if (!loaded.chat) return;
      applyLoaded(loaded);
      const host = live.current;
      const opened = { thread: loaded.chat.id, messages: loaded.chat.messages };
      cloud.adopt(opened);
      host.tellChat({ type: 'replaced', ...opened });
      host.selectTab('chat');
      host.notices.showBubble('Here it is.');
    },
    [applyLoaded, cloud],
  );

  return { recent, newConversation, deleteConversation, openRecent, loadAfterPairing };
}
