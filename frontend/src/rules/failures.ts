import { failureText } from '../lib/failure';
import { FAILURE_TEXTS, inLanguage, type BilingualText } from './failure-texts';

/** The text the rules look at: the failure as text, without the "Error: " of the layer's own errors. */
export function failureRuleText(failure: unknown): string {
  return failureText(failure).replace(/^Error: /, '');
}

const SCREEN_CHANGED =
  /desktop changed while planning|screen content changed while planning|screen changed while i was planning|focus changed/i;

/** Whether a failure is a pause the user can resume by saying continue. */
export function isResumablePause(failure: unknown): boolean {
  const text = failureRuleText(failure);
  return /^(?:paused|mainscreen):/i.test(text) || SCREEN_CHANGED.test(text);
}

export function stoppedText(persian: boolean): string {
  return inLanguage(FAILURE_TEXTS.taskStopped, persian);
}

interface Rule {
  /** Matched against the failure text in any case. */
  readonly when: RegExp;
  readonly text: BilingualText;
}

const firstMatch = (rules: readonly Rule[], text: string) => rules.find((rule) => rule.when.test(text))?.text;

const ERROR_LINES: readonly Rule[] = [
  { when: /timeout|timed out|network/i, text: FAILURE_TEXTS.timedOut },
  // Before the model row: when every model's reply was unreadable, the failure says that eligible
  // alternatives were tried, and the reply, not the models' readiness, is what failed.
  {
    when: /valid desktop step|invalid step|unsupported.*action|missing desktop action/is,
    text: FAILURE_TEXTS.unusableClick,
  },
  { when: /eligible|vision route|no route/i, text: FAILURE_TEXTS.noReadyModel },
];

/** A failure explained in one line, with the failure itself below it as the details. */
export function friendlyError(failure: unknown, persian: boolean): string {
  return explained(failureRuleText(failure), persian);
}

function explained(text: string, persian: boolean): string {
  if (/^stopped[.!]?$/i.test(text)) return stoppedText(persian);
  const line = firstMatch(ERROR_LINES, text) ?? FAILURE_TEXTS.couldNotContinue;
  return `${inLanguage(line, persian)}\n${inLanguage(FAILURE_TEXTS.details, persian)}: ${text}`;
}

const TASK_MESSAGES: readonly Rule[] = [
  { when: /did not let me bring/i, text: FAILURE_TEXTS.windowNotInFront },
  { when: /^paused:/i, text: FAILURE_TEXTS.mouseReleased },
  { when: /^mainscreen:/i, text: FAILURE_TEXTS.otherScreen },
  { when: SCREEN_CHANGED, text: FAILURE_TEXTS.screenKeptChanging },
];

const TASK_HINTS: readonly Rule[] = [
  {
    when: /cut short|was not used up|incomplete|invalid action json|structured/i,
    text: FAILURE_TEXTS.stoppedHalfway,
  },
  // "No eligible image" also contains the key row's "no eligible", so it is tried first: a missing
  // image model is a limit of the service, not a missing key.
  { when: /no eligible image/i, text: FAILURE_TEXTS.serviceBusy },
  {
    when: /no eligible|invalid auth|invalid_auth|no supported provider|api key not valid|exhausted/i,
    text: FAILURE_TEXTS.keyNeeded,
  },
  { when: /no api quota|daily quota|model_quota|limit: 0/i, text: FAILURE_TEXTS.noFreeAllowance },
  { when: /http 429/i, text: FAILURE_TEXTS.serviceBusy },
  { when: /desktop control|desktop permission|turn on desktop/i, text: FAILURE_TEXTS.desktopControlOff },
];

/** A failure of a desktop task: what to do next where that is known, else the explained failure. */
export function friendlyTaskError(failure: unknown, persian: boolean): string {
  const text = failureRuleText(failure);
  const message = firstMatch(TASK_MESSAGES, text);
  if (message) return inLanguage(message, persian);
  const explanation = explained(text, persian);
  const hint = firstMatch(TASK_HINTS, text);
  return hint ? `${explanation}\n\n${inLanguage(hint, persian)}` : explanation;
}
