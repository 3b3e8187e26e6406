// The account tab's fixed words and timing, and the small rules that read the back-end's answers.

/** What the tab reports to the shell: not paired, waiting for the website, or paired. */
export type AccountPhase = 'need' | 'pending' | 'connected';
export type PhaseReport = (phase: AccountPhase, status: string) => void;

/** The first poll after the code is set, then one every four seconds counted from that moment. */
export const FIRST_POLL_MS = 1200;
export const POLL_EVERY_MS = 4000;
/** A pairing the website has not confirmed in ten minutes is over. */
export const PAIRING_LIFE_MS = 600_000;

/** The account website's host, as the introduction names it. */
export const ACCOUNT_WEBSITE_HOST = 'account.dorv.app';

export const ACCOUNT_TEXT = {
  initial: "First, connect this desktop to the website. One button. I'll wait with you.",
  pending: "Your browser is open. Sign in there. I'll tell you the moment we're connected.",
  noStart: 'Pairing did not start.',
  expired: "That connection expired. Press the button again and I'll open the website.",
  alreadyCompleted: 'The website already connected this desktop. If I still look unsure, press the button once more.',
  signedOut: 'Signed out on this desktop. Connect to the website again whenever you want.',
};

/** The account's name in a status answer, if it gives one as text. */
export function accountName(status: unknown): string | undefined {
  const user = (status as { user?: unknown } | null)?.user;
  const name = (user as { name?: unknown } | null | undefined)?.name;
  return typeof name === 'string' ? name : undefined;
}

/** "Connected as <name>.", with "your account" when there is no name. */
export function connectedText(name: string | undefined): string {
  return `Connected as ${name ?? 'your account'}.`;
}

export type PollAnswer = 'waiting' | 'connected';
/** A poll answer: still waiting only while it says `pending` is true. */
export function readPoll(answer: unknown): PollAnswer {
  return (answer as { pending?: unknown } | null)?.pending === true ? 'waiting' : 'connected';
}

export type PollFailure = 'expired' | 'completed' | 'other';
/** The two refusals of the service the tab answers; every other failure leaves polling running. */
export function readPollFailure(text: string): PollFailure {
  const lower = text.toLowerCase();
  if (lower.includes('expired')) return 'expired';
  if (lower.includes('already completed')) return 'completed';
  return 'other';
}
