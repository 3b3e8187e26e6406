import { describe, expect, it } from 'vitest';
import { friendlyError, friendlyTaskError, isResumablePause, stoppedText } from '../../src/rules';
import { FAILURE_TEXTS } from '../../src/rules/failure-texts';

const T = FAILURE_TEXTS;
const details = (line: string, failure: string) => `${line}\nDetails: ${failure}`;
const persianDetails = (line: string, failure: string) => `${line}\nجزئیات: ${failure}`;
// The router's end when each model answered with something that is no desktop step.
const UNREADABLE_REPLY =
  'Eligible alternatives were tried (maximum 6 API calls); task stopped. The model did not return a valid desktop step. No action was performed. \u00b7 Gemini #1 \u00b7 gemini-2.5-flash';

describe('isResumablePause', () => {
  const rows: [unknown, boolean][] = [
    ['PAUSED: user moved the mouse', true],
    ['paused: the pointer moved', true],
    ['MAINSCREEN: the window is on another screen', true],
    ['Error: PAUSED: user moved the mouse', true],
    [new Error('PAUSED: from the layer'), true],
    ['Desktop changed while planning', true],
    ['The screen content changed while planning the click', true],
    ['the screen changed while I was planning', true],
    ['Focus changed to another window', true],
    ['The task was PAUSED: no', false],
    ['Invalid step', false],
  ];
  for (const [failure, expected] of rows) {
    it(`${String(failure)} is ${expected}`, () => expect(isResumablePause(failure)).toBe(expected));
  }
});

describe('friendlyError', () => {
  const rows: { failure: unknown; persian?: boolean; shown: string }[] = [
    { failure: 'Error: stopped!', shown: T.taskStopped.en },
    { failure: 'Stopped.', shown: T.taskStopped.en },
    { failure: 'STOPPED', shown: T.taskStopped.en },
    { failure: 'stopped', persian: true, shown: T.taskStopped.fa },
    { failure: 'Stopped by the user.', shown: details(T.couldNotContinue.en, 'Stopped by the user.') },
    { failure: 'Request timed out', shown: details(T.timedOut.en, 'Request timed out') },
    { failure: 'Network unreachable', shown: details(T.timedOut.en, 'Network unreachable') },
    { failure: 'TIMEOUT', shown: details(T.timedOut.en, 'TIMEOUT') },
    { failure: 'No eligible vision model', shown: details(T.noReadyModel.en, 'No eligible vision model') },
    { failure: 'no route for this request', shown: details(T.noReadyModel.en, 'no route for this request') },
    { failure: 'Invalid step: x out of range', shown: details(T.unusableClick.en, 'Invalid step: x out of range') },
    {
      failure: 'Unsupported desktop action',
      shown: details(T.unusableClick.en, 'Unsupported desktop action'),
    },
    {
      failure: 'Unsupported kind\nin the action',
      shown: details(T.unusableClick.en, 'Unsupported kind\nin the action'),
    },
    { failure: 'Action Unsupported', shown: details(T.couldNotContinue.en, 'Action Unsupported') },
    { failure: 'Missing desktop action', shown: details(T.unusableClick.en, 'Missing desktop action') },
    // Every model's reply was unreadable ("Sure! I will click the button for you."): the router
    // says eligible alternatives were tried, and the reply is what is explained.
    { failure: UNREADABLE_REPLY, shown: details(T.unusableClick.en, UNREADABLE_REPLY) },
    // The first row wins: a timeout that also names a route is a timeout.
    { failure: 'network failed on vision route', shown: details(T.timedOut.en, 'network failed on vision route') },
    { failure: new Error('Something broke'), shown: details(T.couldNotContinue.en, 'Something broke') },
    {
      failure: 'Something broke',
      persian: true,
      shown: persianDetails(T.couldNotContinue.fa, 'Something broke'),
    },
  ];
  for (const { failure, persian = false, shown } of rows) {
    it(`explains ${JSON.stringify(String(failure))}${persian ? ' in Persian' : ''}`, () =>
      expect(friendlyError(failure, persian)).toBe(shown));
  }

  it('has the stopped text in both languages', () => {
    expect(stoppedText(false)).toBe(
      'Task stopped; completion was not verified. Earlier actions are not undone. Check the result before starting again.',
    );
    expect(stoppedText(true)).toBe(T.taskStopped.fa);
  });
});

describe('friendlyTaskError', () => {
  const generic = (failure: string) => details(T.couldNotContinue.en, failure);
  const rows: { failure: string; persian?: boolean; shown: string }[] = [
    { failure: 'PAUSED: user moved the mouse', shown: T.mouseReleased.en },
    { failure: 'paused: user moved the mouse', persian: true, shown: T.mouseReleased.fa },
    { failure: 'MAINSCREEN: browser elsewhere', shown: T.otherScreen.en },
    { failure: 'Windows did not let me bring the window forward', shown: T.windowNotInFront.en },
    // The window row comes before the pause row.
    { failure: 'PAUSED: it did not let me bring it up', shown: T.windowNotInFront.en },
    { failure: 'Focus changed', shown: T.screenKeptChanging.en },
    { failure: 'Screen content changed while planning', shown: T.screenKeptChanging.en },
    {
      failure: 'HTTP 429 Too Many Requests',
      shown: `${generic('HTTP 429 Too Many Requests')}\n\n${T.serviceBusy.en}`,
    },
    {
      failure: 'The answer was cut short',
      shown: `${generic('The answer was cut short')}\n\n${T.stoppedHalfway.en}`,
    },
    {
      failure: 'API key not valid. Please pass a valid API key.',
      shown: `${generic('API key not valid. Please pass a valid API key.')}\n\n${T.keyNeeded.en}`,
    },
    {
      failure: 'Quota exceeded, limit: 0',
      shown: `${generic('Quota exceeded, limit: 0')}\n\n${T.noFreeAllowance.en}`,
    },
    {
      failure: 'Turn on Desktop control first',
      shown: `${generic('Turn on Desktop control first')}\n\n${T.desktopControlOff.en}`,
    },
    // The more specific "No eligible image" is a limit of the service; "no eligible" alone a key.
    {
      failure: 'No eligible image model',
      shown: `${details(T.noReadyModel.en, 'No eligible image model')}\n\n${T.serviceBusy.en}`,
    },
    {
      failure: 'No eligible model',
      shown: `${details(T.noReadyModel.en, 'No eligible model')}\n\n${T.keyNeeded.en}`,
    },
    {
      failure: 'Request timed out: structured answer incomplete',
      shown: `${details(T.timedOut.en, 'Request timed out: structured answer incomplete')}\n\n${T.stoppedHalfway.en}`,
    },
    { failure: 'Something broke', shown: generic('Something broke') },
    { failure: UNREADABLE_REPLY, shown: details(T.unusableClick.en, UNREADABLE_REPLY) },
    { failure: UNREADABLE_REPLY, persian: true, shown: persianDetails(T.unusableClick.fa, UNREADABLE_REPLY) },
    { failure: 'Error: Stopped.', shown: T.taskStopped.en },
    {
      failure: 'HTTP 429',
      persian: true,
      shown: `${persianDetails(T.couldNotContinue.fa, 'HTTP 429')}\n\n${T.serviceBusy.fa}`,
    },
  ];
  for (const { failure, persian = false, shown } of rows) {
    it(`explains ${JSON.stringify(failure)}${persian ? ' in Persian' : ''}`, () =>
      expect(friendlyTaskError(failure, persian)).toBe(shown));
  }
});
