// The conversation's text rules: small pure functions over plain text, shared by the screens.
export { characterCount, cutToBytes, cutToCharacters } from '../lib/characters';
export { isPersian } from './persian';
export { asksProfileChange, isContinueWord, isWebsiteRequest, needsBrowser } from './requests';
export { failureRuleText, friendlyError, friendlyTaskError, isResumablePause, stoppedText } from './failures';
export { chatModels, compareNatural, defaultModel } from './models';
