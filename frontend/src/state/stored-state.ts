import { cutToCharacters } from '../rules/index';
import { isFields } from '../shell/answers';
import { readStored, readStoredJson, STORAGE_KEYS, WELCOMED, writeStored, writeStoredJson } from './storage';

// What the shell keeps between runs besides the settings, and the rules it reads it back by.

export interface ChatMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  /** A generated image's data URL; shown while the page lives, never stored. */
  image?: string;
}

export type DayTaskStatus = 'queued' | 'planning' | 'running' | 'waiting' | 'paused' | 'completed' | 'failed' | 'cancelled';

export interface DayTask {
  id: string;
  title: string;
  status: DayTaskStatus;
  createdAt: number;
  due?: string;
  repeat: 'once' | 'daily' | 'weekly';
  steps: number;
  lastRun?: number;
  output?: string;
}

export interface ResultReceipt {
  id: string;
  taskId?: string;
  title: string;
  summary: string;
  path?: string;
  image?: string;
  /** When it was added; receipts kept by earlier versions have none and show no time. */
  createdAt?: number;
}

export const KEPT_MESSAGES = 80;
export const KEPT_MESSAGE_CHARACTERS = 4000;
export const KEPT_RESULTS = 80;
/** A picture's receipt is titled with its request, cut to 180 characters. */
export const receiptTitle = (request: string) => cutToCharacters(request, 180);
export const KEPT_TASKS = 200;
export const INTERRUPTED = 'Interrupted. Review before continuing.';

const THREAD_ID = /^[a-zA-Z0-9-]{8,64}$/;

export function newId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function threadFrom(stored: unknown): string {
  return typeof stored === 'string' && THREAD_ID.test(stored) ? stored : newId();
}

function keptMessage(message: Pick<ChatMessage, 'id' | 'role' | 'text'>): ChatMessage {
  return { id: message.id, role: message.role, text: cutToCharacters(message.text, KEPT_MESSAGE_CHARACTERS) };
}

export function messagesFrom(stored: unknown): ChatMessage[] {
  if (!Array.isArray(stored)) return [];
  return stored
    .filter(
      (entry): entry is ChatMessage =>
        isFields(entry) &&
        typeof entry.id === 'string' &&
        (entry.role === 'user' || entry.role === 'assistant') &&
        typeof entry.text === 'string',
    )
    .slice(-KEPT_MESSAGES)
    .map(keptMessage);
}

export function resultsFrom(stored: unknown): ResultReceipt[] {
  if (!Array.isArray(stored)) return [];
  const optionalText = (value: unknown) => value === undefined || typeof value === 'string';
  return stored
    .filter(
      (entry): entry is ResultReceipt =>
        isFields(entry) &&
        typeof entry.id === 'string' &&
        typeof entry.title === 'string' &&
        typeof entry.summary === 'string' &&
        optionalText(entry.taskId) &&
        optionalText(entry.path) &&
        (entry.createdAt === undefined || (typeof entry.createdAt === 'number' && Number.isFinite(entry.createdAt))),
    )
    .slice(-KEPT_RESULTS)
    .map(({ image: _image, ...receipt }) => receipt);
}

const ACTIVE: ReadonlySet<string> = new Set(['planning', 'running', 'waiting']);

/** A task a request is working on: planned, running or waiting for the user. */
export function isActive(task: DayTask): boolean {
  return ACTIVE.has(task.status);
}

/** Every planned task (one with a due time) stays; of the records the conversation makes of its
 * requests only the latest are kept, so a long conversation never pushes a planned task out. */
export function keptTasks(tasks: readonly DayTask[]): DayTask[] {
  let records = tasks.filter((task) => task.due === undefined).length;
  if (records <= KEPT_TASKS) return [...tasks];
  return tasks.filter((task) => task.due !== undefined || records-- <= KEPT_TASKS);
}

/** Tasks that were under way when the page went away are paused for the user to review. */
export function tasksFrom(stored: unknown): DayTask[] {
  if (!Array.isArray(stored)) return [];
  const tasks = stored.filter((entry): entry is DayTask => isFields(entry) && typeof entry.id === 'string' && typeof entry.title === 'string');
  return keptTasks(tasks).map((task) => (isActive(task) ? { ...task, status: 'paused' as const, output: INTERRUPTED } : task));
}

export function pinnedFrom(stored: unknown): boolean {
  return typeof stored === 'boolean' ? stored : true;
}

export interface StoredState {
  thread: string;
  messages: ChatMessage[];
  results: ResultReceipt[];
  tasks: DayTask[];
  dockPinned: boolean;
  welcomed: boolean;
}

export function loadStoredState(): StoredState {
  return {
    thread: threadFrom(readStoredJson(STORAGE_KEYS.thread)),
    messages: messagesFrom(readStoredJson(STORAGE_KEYS.messages)),
    results: resultsFrom(readStoredJson(STORAGE_KEYS.results)),
    tasks: tasksFrom(readStoredJson(STORAGE_KEYS.tasks)),
    dockPinned: pinnedFrom(readStoredJson(STORAGE_KEYS.dockPinned)),
    welcomed: readStored(STORAGE_KEYS.welcomed) === WELCOMED,
  };
}

export function saveConversation(thread: string, messages: ChatMessage[]): void {
  writeStoredJson(STORAGE_KEYS.thread, thread);
  writeStoredJson(STORAGE_KEYS.messages, messages.slice(-KEPT_MESSAGES).map(keptMessage));
}

export const saveResults = (results: ResultReceipt[]) =>
  writeStoredJson(STORAGE_KEYS.results, results.slice(-KEPT_RESULTS).map(({ image: _image, ...receipt }) => receipt));
export const saveTasks = (tasks: DayTask[]) => writeStoredJson(STORAGE_KEYS.tasks, keptTasks(tasks));
export const saveDockPinned = (pinned: boolean) => writeStoredJson(STORAGE_KEYS.dockPinned, pinned);
export const saveWelcomed = () => writeStored(STORAGE_KEYS.welcomed, WELCOMED);
