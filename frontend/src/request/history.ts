import { cutToBytes, cutToCharacters, defaultModel, chatModels } from '../rules/index';
import type { ChatMessage } from '../state/stored-state';
import type { Action, Slot, Turn } from '../shell/types';

// The conversation's small rules over plain data: what goes with a request, which connection and
// model a send uses, and how a proposed action reads on the approval card.

export const HISTORY_TURNS = 12;
export const HISTORY_CHARACTERS = 2000;
export const CONTEXT_CHARACTERS = 900;
export const CONTEXT_OPENING = 'Earlier conversations with me, for context only:';
export const CONTEXT_ANSWER = 'I remember that and I will continue from the current conversation.';

/** How a tool's output that the user shared opens, as the assistant message it becomes. */
export const SHARED_OUTPUT_OPENING = 'Output shared by user:\n';
/** The most one earlier message may hold in a request, in UTF-8 bytes: a longer one fails the request. */
export const TURN_BYTES = 12_000;

/** Whether a message is a tool's output that the user chose to share. */
export function isSharedOutput(message: Pick<ChatMessage, 'role' | 'text'>): boolean {
  return message.role === 'assistant' && message.text.startsWith(SHARED_OUTPUT_OPENING);
}

// An earlier message goes cut to its first 2,000 characters, but an output the user shared goes
// whole: the share itself is made to fit one turn, so what the conversation shows as shared is what
// the model reads.
function turnText(message: ChatMessage): string {
  return isSharedOutput(message) ? cutToBytes(message.text, TURN_BYTES) : cutToCharacters(message.text, HISTORY_CHARACTERS);
}

/** The turns sent with an `ask`: the earlier context (when there is one), then the recent messages. */
export function askHistory(earlier: readonly ChatMessage[], context: string): Turn[] {
  const turns: Turn[] = [];
  if (context.trim() !== '') {
    turns.push({ role: 'user', text: `${CONTEXT_OPENING}\n${cutToCharacters(context, CONTEXT_CHARACTERS)}` });
    turns.push({ role: 'assistant', text: CONTEXT_ANSWER });
  }
  for (const message of earlier.slice(-HISTORY_TURNS)) {
    turns.push({ role: message.role, text: turnText(message) });
  }
  return turns;
}

/** The connection kept selected: the chosen one while it exists, else the first ready one. */
export function selectedConnection(connections: readonly Slot[], chosen: string | null): Slot | null {
  return connections.find((slot) => slot.id === chosen) ?? connections.find((slot) => slot.status === 'ready') ?? null;
}

export function connectionModels(slot: Slot | null): string[] {
  return slot ? chatModels(slot.models) : [];
}

export function startingModel(slot: Slot | null): string {
  return slot ? defaultModel(slot.models) : '';
}

export const connectionName = (slot: Slot) => `${slot.nickname || slot.provider} · #${slot.ordinal}`;

// Whether the last exchange was about the missing key, so the request is worth sending again.
const ABOUT_THE_KEY = /key|connection|model|desktop control|paste/i;

/** The user message to send again once a key is connected, or none. */
export function resumeCandidate(messages: readonly ChatMessage[]): string | null {
  const lastUser = [...messages].reverse().find((message) => message.role === 'user');
  if (!lastUser) return null;
  const last = messages[messages.length - 1];
  if (last === lastUser || (last.role === 'assistant' && ABOUT_THE_KEY.test(last.text))) return lastUser.text;
  return null;
}

const text = (value: unknown) => (typeof value === 'string' ? value : String(value ?? ''));

export interface ProjectFile {
  path: string;
  content: string;
}

export function projectFiles(action: Action): ProjectFile[] {
  const files = Array.isArray(action.files) ? action.files : [];
  return files.map((file) => ({ path: text(file?.path), content: text(file?.content) }));
}

/** How a proposed action reads, line by line, before the user approves it. */
export function actionPreview(action: Action): string {
  switch (action.kind) {
    case 'savetext':
      return `Save NEW file in Downloads: ${text(action.name)}\n${text(action.content)}`;
    case 'type':
      return `Type: ${text(action.text)}`;
    case 'click':
      return `Click at (${text(action.x)}, ${text(action.y)})`;
    case 'key':
    case 'hotkey':
      return `Press ${text(action.key)}`;
    case 'openapp':
      return `Open ${text(action.app)}`;
    case 'openurl':
      return `Open ${text(action.url)}`;
    case 'wait':
      return `Wait ${text(action.milliseconds)} ms`;
    case 'scroll':
      return `Scroll ${text(action.amount)}`;
    case 'project':
      return `${text(action.name)} · ${projectFiles(action).length} files`;
    default:
      return text(action.kind);
  }
}

export const PROJECT_LOCATION = 'Documents / Dorv Projects · New folder · No automatic execution';
