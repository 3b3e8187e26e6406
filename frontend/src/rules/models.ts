// Model ids that cannot hold a conversation: embeddings, speech, pictures, moderation and agents.
const NOT_FOR_CHAT =
  /embedding|whisper|tts|audio|image|dall-e|moderation|realtime|transcri|vision-preview|computer-use|deep-research|antigravity|aqa|veo|lyria/i;

/** The ids that are chat models, in their order. */
export function chatModels(ids: readonly string[]): string[] {
  return ids.filter((id) => !NOT_FOR_CHAT.test(id));
}

const UNSTABLE = /preview|experimental|latest|-exp-|^exp-|-exp$/i;
// Light and quick kinds, the most preferred first. "mini" must start a word: inside "gemini" it
// would make every Gemini model a quick one, and the first (often the slowest) would win.
const LIGHT_AND_QUICK = [/flash-lite/i, /flash/i, /(?<!\p{L})mini/iu, /haiku/i, /chat/i, /llama.*versatile/i];

/** Compares texts with runs of digits compared as numbers ("v10" after "v9"). */
export function compareNatural(left: string, right: string): number {
  const runs = /\d+|\D+/g;
  const leftRuns = left.match(runs) ?? [];
  const rightRuns = right.match(runs) ?? [];
  for (let i = 0; i < Math.min(leftRuns.length, rightRuns.length); i += 1) {
    const order = compareRuns(leftRuns[i], rightRuns[i]);
    if (order !== 0) return order;
  }
  return leftRuns.length - rightRuns.length || compareText(left, right);
}

function compareRuns(left: string, right: string): number {
  if (isDigits(left) && isDigits(right)) {
    // Without leading zeros, the longer run is the larger number; equal lengths compare as text.
    const a = left.replace(/^0+(?=\d)/, '');
    const b = right.replace(/^0+(?=\d)/, '');
    if (a.length !== b.length) return a.length - b.length;
    return compareText(a, b);
  }
  return compareText(left, right);
}

const isDigits = (run: string) => run.charCodeAt(0) >= 48 && run.charCodeAt(0) <= 57;
const compareText = (left: string, right: string) => (left < right ? -1 : left > right ? 1 : 0);

function firstOfKind(ids: readonly string[], kinds: readonly RegExp[]): string | undefined {
  for (const kind of kinds) {
    const found = ids.find((id) => kind.test(id));
    if (found) return found;
  }
  return undefined;
}

/**
 * The model a connection starts with: a stable chat model, newest first, preferring a free one,
 * then a light and quick one; empty when there is no chat model.
 */
export function defaultModel(ids: readonly string[]): string {
  const chat = chatModels(ids);
  const stable = chat.filter((id) => !UNSTABLE.test(id));
  const candidates = (stable.length > 0 ? stable : chat).sort((a, b) => compareNatural(b, a));
  return (
    candidates.find((id) => id.endsWith(':free')) ??
    firstOfKind(candidates, LIGHT_AND_QUICK) ??
    candidates[0] ??
    ''
  );
}
