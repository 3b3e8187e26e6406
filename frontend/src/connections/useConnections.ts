import { useCallback, useRef, useState, type RefCallback } from 'react';
import { changeMood, type SetMood } from '../state/mood';
import { keyConnectionMood } from '../state/mood-rules';
import { newId, type ChatMessage } from '../state/stored-state';
import { failureText } from '../lib/failure';
import { friendlyTaskError } from '../rules/index';
import {
  ask,
  configureConnection,
  connectKey,
  diagnosticReport,
  listConnections,
  recheckConnection,
  removeConnection,
  setRoutingPolicy,
} from '../shell/commands';
import type { CostMode, Policy, RoutingMode, Slot } from '../shell/types';
import { resumeCandidate } from '../request/history';
import { connectedMessage, connectedProvider, testModel } from './rules';

export const RECHECKED = 'Connection refreshed. Model access still needs a chat test.';
export const NO_TEST_MODEL =
  'No eligible text model in this spending mode. Confirm API account billing or explicitly allow paid APIs in Connections.';
export const TEST_PROMPT = 'Reply briefly with a greeting. No actions.';
export const NOT_CONNECTED_BUBBLE = 'That key did not connect.';

/** What the AI keys screen needs of the shell. */
export interface ConnectionsHost {
  native: boolean;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  connections: Slot[];
  setConnections: (list: Slot[]) => void;
  policy: Policy;
  setPolicy: (policy: Policy) => void;
  messages: ChatMessage[];
  addMessage: (message: ChatMessage) => void;
  /** The stop procedure every Stop control runs. */
  stop: () => void;
  showNotice: (text: string) => void;
  showBubble: (text: string) => void;
  setMood: SetMood;
  engage: () => void;
  /** Opens the dock's chat and the conversation tab. */
  openConversation: () => void;
  /** Told the new connection list; the conversation sends again, without echoing it, a request that
   * waited for a key. */
  keyConnected?: (list: Slot[]) => void;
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

const asList = (answer: unknown): Slot[] => (Array.isArray(answer) ? answer : []);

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
    if (key.trim() === '' || shell.busy) return;
    // The field lets go of the key before anything waits.
    typedKey.current = '';
    if (field.current) field.current.value = '';
    setKeyTyped(false);
    shell.setBusy(true);
    changeMood(shell.setMood, keyConnectionMood('starts'));
    const known = new Set(shell.connections.map((slot) => slot.id));
    try {
      const list = asList(await connectKey(key, nicknameNow.current));
      const now = live.current;
      now.setConnections(list);
      setNickname('');
      const provider = connectedProvider(known, list);
      const request = resumeCandidate(now.messages);
      // Told before the connected message joins the conversation: the request to send again is
      // read from the messages as they were, not from whatever render comes first.
      now.keyConnected?.(list);
      now.addMessage({ id: newId(), role: 'assistant', text: connectedMessage(provider, request !== null) });
      now.showBubble(request !== null ? 'Continuing…' : `${provider} is connected.`);
      now.engage();
      changeMood(now.setMood, keyConnectionMood('succeeds'));
      now.openConversation();
    } catch (failure) {
      const now = live.current;
      const explained = friendlyTaskError(failure, false);
      now.addMessage({ id: newId(), role: 'assistant', text: explained });
      now.showNotice(explained);
      now.showBubble(NOT_CONNECTED_BUBBLE);
      changeMood(now.setMood, keyConnectionMood('fails'));
    } finally {
      live.current.setBusy(false);
    }
  }, []);

  const replaceWith = useCallback((call: Promise<Slot[]>, done?: string) => {
    return call.then(
      (list) => {
        live.current.setConnections(asList(list));
        if (done) live.current.showNotice(done);
      },
      (failure) => live.current.showNotice(failureText(failure)),
    );
  }, []);

  const configure = useCallback(
    (slot: Slot, costMode: CostMode, quotaGroup: string) => {
      void replaceWith(configureConnection(slot.id, costMode, quotaGroup));
    },
    [replaceWith],
  );

  const recheck = useCallback(
    (slot: Slot) => {
      if (live.current.busy) return;
      live.current.setBusy(true);
      void replaceWith(recheckConnection(slot.id), RECHECKED).finally(() => live.current.setBusy(false));
    },
    [replaceWith],
  );

  const remove = useCallback((slot: Slot) => void replaceWith(removeConnection(slot.id)), [replaceWith]);

  const testChat = useCallback(async (slot: Slot) => {
    const shell = live.current;
    if (shell.busy) return;
    const model = testModel(slot, shell.policy.mode);
    if (!model) {
      shell.showNotice(NO_TEST_MODEL);
      return;
    }
    shell.setBusy(true);
    shell.showNotice(`Testing ${model}…`);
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
      live.current.showNotice(`${model}: ${answer?.text ?? ''}`);
    } catch (failure) {
      live.current.showNotice(failureText(failure));
    } finally {
      live.current.setBusy(false);
      listConnections().then(
        (list) => live.current.setConnections(asList(list)),
        () => {
          // The list shown stays as it was.
        },
      );
    }
  }, []);

  const chooseMode = useCallback(async (mode: RoutingMode) => {
    // A new spending rule must not apply halfway through a running task.
    live.current.stop();
    try {
      const stored = await setRoutingPolicy({ mode });
      live.current.setPolicy(stored && typeof stored.mode === 'string' ? stored : { mode });
    } catch (failure) {
      live.current.showNotice(failureText(failure));
    }
  }, []);

  const report = useCallback(async () => {
    try {
      const text = await diagnosticReport();
      return typeof text === 'string' ? text : JSON.stringify(text, null, 2);
    } catch (failure) {
      live.current.showNotice(failureText(failure));
      return null;
    }
  }, []);

  return {
    native: host.native,
    busy: host.busy,
    connections: host.connections,
    policy: host.policy,
    keyField,
    keyTyped,
    keyInput,
    nickname,
    setNickname,
    connect: () => void connect(),
    configure,
    recheck,
    testChat: (slot) => void testChat(slot),
    remove,
    chooseMode,
    report,
  };
}
