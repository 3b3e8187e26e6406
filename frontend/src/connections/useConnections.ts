import { useCallback, useMemo, useRef, useState, type Dispatch, type RefCallback } from 'react';
import type { ChatEvent } from '../state/chat-log';
import type { ConnectionSource } from '../state/connection-list';
import { changeMood } from '../state/mood';
import { keyConnectionMood } from '../state/mood-rules';
import { newId, type ChatMessage } from '../state/stored-state';
import { failureText } from '../lib/failure';
import { friendlyTaskError } from '../rules/index';
import {
  ask,
  configureConnection,
  connectKey,
  diagnosticReport,
  recheckConnection,
  removeConnection,
  setRoutingPolicy,
} from '../shell/commands';
import { isNative } from '../shell/core';
import type { CostMode, Policy, RoutingMode, Slot } from '../shell/types';
import { resumeCandidate } from '../request/history';
import type { Notices, Requests } from '../request/useRequest';
import { connectedMessage, connectedProvider, testModel } from './rules';

export const RECHECKED = 'Connection refreshed. Model access still needs a chat test.';
export const NO_TEST_MODEL =
  'No eligible text model in this spending mode. Confirm API account billing or explicitly allow paid APIs in Connections.';
export const TEST_PROMPT = 'Reply briefly with a greeting. No actions.';
export const NOT_CONNECTED_BUBBLE = 'That key did not connect.';

/** What the AI keys screen needs of the shell. */
export interface ConnectionsHost {
  connections: ConnectionSource;
  policy: Policy;
  setPolicy: (policy: Policy) => void;
  /** The busy flag the screen shares with every request, the stop procedure every Stop control
   * runs, and the request that waited for a key, sent again, without echoing it, once one connects. */
  requests: Pick<Requests, 'state' | 'setBusy' | 'stop' | 'keyConnected'>;
  /** The conversation the connection's outcome is told in. */
  chat: { messages: ChatMessage[]; tellChat: Dispatch<ChatEvent> };
  notices: Notices;
  /** Opens the dock's chat and the conversation tab. */
  openConversation: () => void;
}

export interface KeysScreen {
  native: boolean;
  busy: boolean;
  connections: Slot[];
  policy: Policy;
  /** Attach to the key field: the key lives only in the field and in a ref, never in React state. */
  keyField: RefCallback<HTMLInputElement>;
  keyTyped: boolean;
  keyInput: (value: string) => void;
  nickname: string;
  setNickname: (nickname: string) => void;
  connect: () => void;
  configure: (slot: Slot, costMode: CostMode, quotaGroup: string) => void;
  recheck: (slot: Slot) => void;
  testChat: (slot: Slot) => void;
  remove: (slot: Slot) => void;
  chooseMode: (mode: RoutingMode) => Promise<void>;
  report: () => Promise<string | null>;
}

export function useConnections(host: ConnectionsHost): KeysScreen {
  const live = useRef(host);
  live.current = host;
  // The pasted key, kept out of React state (and so out of any attribute React would mirror it
  // into) so that it survives a switch of tabs and nothing else.
  const typedKey = useRef('');
  const field = useRef<HTMLInputElement | null>(null);
  const [keyTyped, setKeyTyped] = useState(false);
  const [nickname, setNickname] = useState('');
  const nicknameNow = useRef(nickname);
  nicknameNow.current = nickname;

  const keyField = useCallback<RefCallback<HTMLInputElement>>((element) => {
    field.current = element;
    if (element) element.value = typedKey.current;
  }, []);

  const keyInput = useCallback((value: string) => {
    typedKey.current = value;
    setKeyTyped(value !== '');
  }, []);

  const connect = useCallback(async () => {
    const shell = live.current;
    const key = typedKey.current;
    if (key.trim() === '' || shell.requests.state.busy) return;
    // The field lets go of the key before anything waits.
    typedKey.current = '';
    if (field.current) field.current.value = '';
    setKeyTyped(false);
    shell.requests.setBusy(true);
    changeMood(shell.notices.setMood, keyConnectionMood('starts'));
    const known = new Set(shell.connections.list.map((slot) => slot.id));
    const say = (text: string) => live.current.chat.tellChat({ type: 'added', message: { id: newId(), role: 'assistant', text } });
    try {
      const list = await shell.connections.change(connectKey(key, nicknameNow.current));
      const now = live.current;
      setNickname('');
      const provider = connectedProvider(known, list);
      const request = resumeCandidate(now.chat.messages);
      // Told before the connected message joins the conversation: the request to send again is
      // read from the messages as they were, not from whatever render comes first.
      now.requests.keyConnected();
      say(connectedMessage(provider, request !== null));
      now.notices.showBubble(request !== null ? 'Continuing…' : `${provider} is connected.`);
      now.notices.engage();
      changeMood(now.notices.setMood, keyConnectionMood('succeeds'));
      now.openConversation();
    } catch (failure) {
      const { notices } = live.current;
      const explained = friendlyTaskError(failure, false);
      say(explained);
      notices.showNotice(explained);
      notices.showBubble(NOT_CONNECTED_BUBBLE);
      changeMood(notices.setMood, keyConnectionMood('fails'));
    } finally {
      live.current.requests.setBusy(false);
    }
  }, []);

  const applyChange = useCallback((call: Promise<Slot[]>, done?: string) => {
    return live.current.connections.change(call).then(
      () => {
        if (done) live.current.notices.showNotice(done);
      },
      (failure) => live.current.notices.showNotice(failureText(failure)),
    );
  }, []);

  const configure = useCallback(
    (slot: Slot, costMode: CostMode, quotaGroup: string) => {
      void applyChange(configureConnection(slot.id, costMode, quotaGroup));
    },
    [applyChange],
  );

  const recheck = useCallback(
    (slot: Slot) => {
      const { requests } = live.current;
      if (requests.state.busy) return;
      requests.setBusy(true);
      void applyChange(recheckConnection(slot.id), RECHECKED).finally(() => live.current.requests.setBusy(false));
    },
    [applyChange],
  );

  const remove = useCallback((slot: Slot) => void applyChange(removeConnection(slot.id)), [applyChange]);

  const testChat = useCallback(async (slot: Slot) => {
    const shell = live.current;
    if (shell.requests.state.busy) return;
    const model = testModel(slot, shell.policy.mode);
    if (!model) {
      shell.notices.showNotice(NO_TEST_MODEL);
      return;
    }
    shell.requests.setBusy(true);
    shell.notices.showNotice(`Testing ${model}…`);
    try {
      const answer = await ask({
        taskId: newId(),
        text: TEST_PROMPT,
        connectionId: slot.id,
        model,
        attachment: null,
        history: [],
        project: false,
        autoRoute: false,
        diagnostic: true,
      });
      live.current.notices.showNotice(`${model}: ${answer?.text ?? ''}`);
    } catch (failure) {
      live.current.notices.showNotice(failureText(failure));
    } finally {
      live.current.requests.setBusy(false);
      live.current.connections.refresh().catch(() => {
        // The list shown stays as it was.
      });
    }
  }, []);

  const chooseMode = useCallback(async (mode: RoutingMode) => {
    // A new spending rule must not apply halfway through a running task.
    live.current.requests.stop();
    try {
      const stored = await setRoutingPolicy({ mode });
      live.current.setPolicy(stored && typeof stored.mode === 'string' ? stored : { mode });
    } catch (failure) {
      live.current.notices.showNotice(failureText(failure));
    }
  }, []);

  const report = useCallback(async () => {
    try {
      const text = await diagnosticReport();
      return typeof text === 'string' ? text : JSON.stringify(text, null, 2);
    } catch (failure) {
      live.current.notices.showNotice(failureText(failure));
      return null;
    }
  }, []);

  const busy = host.requests.state.busy;
  const { list: connections } = host.connections;
  const { policy } = host;
  return useMemo(
    () => ({
      native: isNative,
      busy,
      connections,
      policy,
      keyField,
      keyTyped,
      keyInput,
      nickname,
      setNickname,
      connect: () => void connect(),
      configure,
      recheck,
      testChat: (slot: Slot) => void testChat(slot),
      remove,
      chooseMode,
      report,
    }),
    [busy, connections, policy, keyField, keyTyped, keyInput, nickname, connect, configure, recheck, testChat, remove, chooseMode, report],
  );
}
