import { defaultModel } from '../rules/index';
import type { CostMode, Provider, RoutingMode, Slot } from '../shell/types';

// The pure rules of the AI keys screen: what a card shows and what an action sends.

export const PROVIDER_NAMES: readonly string[] = ['Gemini', 'Groq', 'OpenRouter', 'OpenAI', 'Anthropic', 'DeepSeek', 'xAI'];

/** Only these providers tell a free account from a billed one by the account, not the model. */
const DECLARES_BILLING: ReadonlySet<Provider> = new Set(['gemini', 'groq']);

export const declaresBilling = (slot: Pick<Slot, 'provider'>) => DECLARES_BILLING.has(slot.provider);

export const costModeOf = (slot: Partial<Pick<Slot, 'costMode'>>): CostMode => slot.costMode ?? 'unknown';
export const quotaGroupOf = (slot: Partial<Pick<Slot, 'quotaGroup'>>): string => slot.quotaGroup ?? '';

export function connectionTitle(slot: Pick<Slot, 'nickname' | 'provider' | 'ordinal'>): string {
  return `${slot.nickname || slot.provider} · #${slot.ordinal}`;
}

export function connectionLine(slot: Pick<Slot, 'masked' | 'models'>): string {
  return `${slot.masked} · ${(slot.models ?? []).length} models`;
}

/** The "Next eligible attempt" line, only while the cool-down lasts. */
export function nextEligibleText(retryAt: number | null | undefined, now: number): string | null {
  if (typeof retryAt !== 'number' || retryAt <= now) return null;
  return `Next eligible attempt: ${new Date(retryAt).toLocaleTimeString()}`;
}

/** The quota group to send when the field is left, or null when nothing changed. */
export function changedQuotaGroup(slot: Partial<Pick<Slot, 'quotaGroup'>>, typed: string): string | null {
  return typed === quotaGroupOf(slot) ? null : typed;
}

/**
 * The model a test chat uses: in free-only mode a connection whose billing is not declared free
 * may spend, so only its free models are tried; empty when there is none.
 */
export function testModel(slot: Pick<Slot, 'provider' | 'models'> & Partial<Pick<Slot, 'freeModels' | 'costMode'>>, mode: RoutingMode): string {
  const freeOnly = mode === 'free_only' && (!declaresBilling(slot) || costModeOf(slot) === 'paid');
  return defaultModel(freeOnly ? (slot.freeModels ?? []) : (slot.models ?? []));
}

/** The provider a new key turned out to be: the first new connection's, else the last one's, else "AI". */
export function connectedProvider(known: ReadonlySet<string>, list: readonly Slot[]): string {
  const added = list.find((slot) => !known.has(slot.id));
  return (added ?? list[list.length - 1])?.provider ?? 'AI';
}

// The last exchange was about the missing key when the answer spoke of one of these.
export function connectedMessage(provider: string, resuming: boolean): string {
  return resuming
    ? `${provider} is connected. I'll continue what you asked.`
    : `${provider} is connected. Paste another key if you want, or tell me what to do.`;
}
