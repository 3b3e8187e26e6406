import { left, type Limit } from '../lib/limits';

// The bot package's fields and what each takes. The person's texts are counted in characters (code
// points), as the export counts them, and each field stops at its own number, which the export
// always takes; the model id is counted in bytes, as the export counts it.

export type Engine = 'none' | 'gemini' | 'openrouter';

export interface PackageFields {
  name: string;
  knowledge: string;
  welcome: string;
  handoff: string;
  ownerId: string;
  target: string;
  post: string;
  dailyUtc: string;
  engine: Engine;
  model: string;
  allowPaid: boolean;
}

export const NAME_LIMIT: Limit = { measure: 'characters', max: 64 };
export const DESCRIPTION_LIMIT: Limit = { measure: 'characters', max: 512 };
export const KNOWLEDGE_LIMIT: Limit = { measure: 'characters', max: 20_000 };
export const REPLY_LIMIT: Limit = { measure: 'characters', max: 2_000 };
export const DAILY_LIMIT: Limit = { measure: 'characters', max: 4_096 };
export const MODEL_LIMIT: Limit = { measure: 'bytes', max: 160 };

type TextField = 'name' | 'knowledge' | 'welcome' | 'handoff' | 'post' | 'model';

const MEASURED: readonly { field: TextField; label: string; limit: Limit }[] = [
  { field: 'name', label: 'Bot display name', limit: NAME_LIMIT },
  { field: 'knowledge', label: 'Business knowledge', limit: KNOWLEDGE_LIMIT },
  { field: 'welcome', label: 'Welcome message', limit: REPLY_LIMIT },
  { field: 'handoff', label: 'Human support contact', limit: REPLY_LIMIT },
  { field: 'post', label: 'Daily approved text', limit: DAILY_LIMIT },
  { field: 'model', label: 'Exact text model ID', limit: MODEL_LIMIT },
];

const LARGEST_ID = 18_446_744_073_709_551_615n;

/** Digits only, written the one way the platforms write an id, and within 64 bits unsigned. */
export function isOwnerId(text: string): boolean {
  if (!/^(0|[1-9][0-9]*)$/.test(text)) return false;
  return BigInt(text) <= LARGEST_ID;
}

/** The one line that says why the package cannot be built as it is, or null when its fields fit. */
export function packageProblem(fields: PackageFields): string | null {
  for (const { field, label, limit } of MEASURED) {
    const rest = left(fields[field], limit);
    if (rest < 0) {
      const unit = limit.measure === 'bytes' ? 'bytes' : 'characters';
      return `${label} is over its limit of ${limit.max.toLocaleString('en-US')} ${unit}; shorten it to build the package.`;
    }
  }
  if (/^[0-9]+$/.test(fields.ownerId) && !isOwnerId(fields.ownerId)) {
    return 'Bot owner ID is not a Telegram or Bale user ID; choose your private chat with Find chats.';
  }
  return null;
}

/** Whether "Build independent bot package" may run, given a selected bot. */
export function canBuild(fields: PackageFields): boolean {
  if (!isOwnerId(fields.ownerId)) return false;
  if (fields.engine !== 'none' && fields.model === '') return false;
  return packageProblem(fields) === null;
}

/** The `BotConfig` of `export_bot`, its members in their order. */
export function botConfig(fields: PackageFields) {
  return {
    name: fields.name,
    knowledge: fields.knowledge,
    welcome: fields.welcome,
    handoff: fields.handoff,
    ownerId: fields.ownerId,
    target: fields.target,
    post: fields.post,
    dailyUtc: fields.dailyUtc,
    aiProvider: fields.engine,
    aiModel: fields.model,
    allowPaid: fields.allowPaid,
  };
}
