import { useCallback, useState } from 'react';
import { failureText } from '../lib/failure';
import { cutToCharacters } from '../rules/index';
import type { HandedRequest, HandedScreen } from '../request/machine';
import { useNativeLoad } from '../lib/native-load';
import { entriesOf } from '../shell/answers';
import { socialAccounts, stopAll } from '../shell/commands';
import type { GeneratedImage } from '../shell/types';
import { sounds } from '../sound/index';
import { useSettings } from '../state/contexts';
import type { Engine } from './package-rules';

// The creation tools' state and their one way to act: every button goes through `act`, which the
// screen refuses while it is disabled, and whose answer becomes the notice and a receipt.

export const WORKING = 'Working…';
export const ACCOUNTS_FAILED = 'Cannot read social accounts';
const RECEIPT_CHARACTERS = 2000;

export type Card = 'image' | 'bot' | 'publish';

export interface Account {
  id: string;
  service: string;
  username: string;
  botId: number;
}

export interface Chat {
  id: number;
  type: string | null;
  name: string;
}

export interface CreationForm {
  service: 'telegram' | 'bale';
  imageConnection: string;
  imageModels: string[];
  imageModel: string;
  prompt: string;
  destination: string;
  post: string;
  attach: boolean;
  name: string;
  description: string;
  knowledge: string;
  welcome: string;
  handoff: string;
  ownerId: string;
  dailyUtc: string;
  engine: Engine;
  model: string;
  allowPaid: boolean;
}

const EMPTY_FORM: CreationForm = {
  service: 'telegram',
  imageConnection: '',
  imageModels: [],
  imageModel: '',
  prompt: '',
  destination: '',
  post: '',
  attach: false,
  name: '',
  description: '',
  knowledge: '',
  welcome: 'Hello! How can I help?',
  handoff: 'Please contact the business support team for more information.',
  ownerId: '',
  dailyUtc: '',
  engine: 'none',
  model: '',
  allowPaid: false,
};

// The draft's members and the fields they fill, in the order they are applied.
const DRAFT_FIELDS: readonly [string, keyof CreationForm][] = [
  ['name', 'name'],
  ['description', 'description'],
  ['knowledge', 'knowledge'],
  ['welcome', 'welcome'],
  ['handoff', 'handoff'],
  ['target', 'destination'],
  ['post', 'post'],
  ['dailyUtc', 'dailyUtc'],
];

function cardOf(request: HandedRequest | null): Card {
  const tool = request?.tool;
  return tool === 'bot' || tool === 'publish' ? tool : 'image';
}

function formFor(request: HandedRequest | null): CreationForm {
  const form: CreationForm = { ...EMPTY_FORM };
  if (request?.tool === 'image') form.prompt = request.prompt;
  const draft = request?.draft;
  if (draft && typeof draft === 'object') {
    for (const [member, field] of DRAFT_FIELDS) {
      const value = draft[member];
      if (typeof value === 'string') Object.assign(form, { [field]: value });
    }
  }
  return form;
}

/** The accounts of an answer that carries them; anything else is no accounts. */
export const accountsOf = (answer: unknown): Account[] =>
  entriesOf<Account>(answer, (entry) => typeof entry.id === 'string' && typeof entry.service === 'string' && typeof entry.username === 'string');

export const chatsOf = (answer: unknown): Chat[] => entriesOf<Chat>(answer, (entry) => typeof entry.id === 'number');

function noticeOf(answer: unknown): string {
  if (answer !== null && typeof answer === 'object') {
    const { confirmed, messageId, chatId } = answer as Record<string, unknown>;
    if (confirmed && 'messageId' in answer && 'chatId' in answer) return `Published. Message #${String(messageId)} · destination ${String(chatId)}`;
  }
  if (typeof answer === 'string') return answer;
  return JSON.stringify(answer, null, 2) ?? String(answer);
}

export function useCreation({ native, request, busy, setBusy, onReceipt }: HandedScreen) {
  const { settings } = useSettings();
  const [card, setCard] = useState<Card>(() => cardOf(request));
  const [form, setForm] = useState<CreationForm>(() => formFor(request));
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState('');
  const [accounts, setAccounts] = useState<Account[]>([]);
  const [selected, setSelected] = useState('');
  const [chats, setChats] = useState<Chat[]>([]);
  const [image, setImage] = useState<GeneratedImage | null>(null);
  const disabled = !native || running || busy;

  useNativeLoad(native, socialAccounts, (answer) => {
    const list = accountsOf(answer);
    setAccounts(list);
    setSelected(list[0]?.id ?? '');
  }, () => setNotice(ACCOUNTS_FAILED));

  const change = useCallback((part: Partial<CreationForm>) => setForm((now) => ({ ...now, ...part })), []);

  /** Runs one action; its answer is what the action resolves to. */
  const act = useCallback(
    async (action: () => Promise<unknown>) => {
      if (disabled) return;
      const play = (effect: 'start' | 'success' | 'error') => sounds.playEffect(effect, settings.sound);
      setRunning(true);
      setBusy(true);
      setNotice(WORKING);
      play('start');
      try {
        const answer = await action();
        setNotice(noticeOf(answer));
        const receipt = typeof answer === 'string' ? answer : (JSON.stringify(answer) ?? '');
        if (receipt) onReceipt(cutToCharacters(receipt, RECEIPT_CHARACTERS));
        play('success');
      } catch (failure) {
        setNotice(failureText(failure));
        play('error');
      } finally {
        setRunning(false);
        setBusy(false);
      }
    },
    [disabled, setBusy, onReceipt, settings.sound],
  );

  // A notice belongs to the card it came from (an image that could not be made is no news on the
  // bot card); a run's notice stays until its answer, and so does the unread account list.
  const chooseCard = useCallback(
    (next: Card) => {
      if (next === card) return;
      setCard(next);
      if (!running) setNotice((now) => (now === ACCOUNTS_FAILED ? now : ''));
    },
    [card, running],
  );

  const stop = useCallback(() => {
    stopAll().catch((failure) => setNotice(failureText(failure)));
  }, []);

  const takeAccounts = useCallback((answer: unknown, pick: 'first' | 'last') => {
    const list = accountsOf(answer);
    setAccounts(list);
    setSelected((pick === 'last' ? list[list.length - 1] : list[0])?.id ?? '');
  }, []);

  return {
    card,
    setCard: chooseCard,
    form,
    change,
    running,
    disabled,
    notice,
    accounts,
    selected,
    setSelected,
    takeAccounts,
    chats,
    setChats,
    image,
    setImage,
    act,
    stop,
  };
}

export type Creation = ReturnType<typeof useCreation>;
