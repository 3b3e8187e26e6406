import type { BilingualText } from '../rules/failure-texts';

// The desktop task's own words. Texts that answer the user's request come in the Persian form too,
// used when the request was Persian; the interface's fixed labels are English only.

export const CONTROL_OFF = 'Turn on Desktop control below the chat first.';
export const REMOVE_ATTACHMENT = 'Remove the attachment before starting desktop control.';
export const NO_VISION_ROUTE =
  'No vision model is ready on the connected key, so I did not start the desktop task. The key has not been marked used up.';
export const NO_VISION_MODEL = 'This connection has no supported vision model. Choose another connection.';
export const STARTING = 'Starting desktop task…';
export const PREVIEW_UNAVAILABLE = 'Screen preview unavailable: ';

export const SWITCH_ON_NOTICE =
  'Desktop control is on. Dorv can share screen images with your connected AI and use mouse and keyboard for your requests. Stop: Ctrl + Alt + Q.';
export const SWITCH_ON_BUBBLE = 'Desktop access is on.';
export const SWITCH_ON_WITHOUT_KEY = 'Desktop is on. Paste an AI key.';

export const DESKTOP_CHOICE_NOTICE =
  'Turn on Desktop control below this chat to start the selected task. Screen images are shared with your connected AI; mouse and keyboard access lasts until you switch it off or quit Dorv.';
export const WEBSITE_CHOICE_NOTICE = 'Turn on Desktop control below this chat. I will open the website myself.';

export const PROFILE_FALLBACK_REQUEST = 'Continue in the browser I choose now.';

export const PREVIEW_TITLE = 'Screen preview · local only';
export const PREVIEW_ALT = 'Local desktop preview';
export const PREVIEW_FINE_PRINT = 'Captured when you enabled control; not sent to AI or saved. Tasks take fresh screenshots.';
export const PREVIEW_DISMISS = 'Dismiss preview';

export const ASK_BROWSER: BilingualText = {
  en: 'Should I use the browser already open, or Dorv\'s own browser?',
  fa: 'این کار را در مرورگر خودت انجام بدهم، یا در مرورگر جداگانهٔ Dorv؟',
};
export const USING_OPEN_BROWSER: BilingualText = {
  en: "I'll use the browser already open.",
  fa: 'از همان مرورگر باز استفاده میکنم.',
};
export const USING_OWN_BROWSER: BilingualText = {
  en: "I'll open my own browser.",
  fa: 'مرورگر خودم را باز میکنم.',
};
export const CONTINUE_REQUEST: BilingualText = { en: 'continue', fa: 'ادامه بده' };
export const CHANGE_PROFILE: BilingualText = { en: 'Change browser profile · ', fa: 'عوض کردن پروفایل · ' };

export const CARD_TEXTS = {
  mine: {
    name: { en: 'Use the browser already open', fa: 'همان مرورگر باز' },
    email: { en: 'The window already on the same screen as Dorv', fa: 'همان پنجرهای که کنار Dorv باز است' },
  },
  dorv: {
    name: { en: "Use Dorv's browser", fa: 'مرورگر خود Dorv' },
    email: { en: 'A separate browser you sign in to once', fa: 'یک مرورگر جدا که یک بار در آن وارد میشوی' },
  },
  'dorv-edge': {
    name: { en: "Dorv's Edge", fa: 'اجِ Dorv' },
    email: { en: 'Opens a separate window on the same screen as Dorv', fa: 'پنجرهٔ جدا روی همان صفحهٔ Dorv باز میشود' },
  },
  'dorv-chrome': {
    name: { en: "Dorv's Chrome", fa: 'کرومِ Dorv' },
    email: { en: 'Opens a separate window on the same screen as Dorv', fa: 'پنجرهٔ جدا روی همان صفحهٔ Dorv باز میشود' },
  },
  continue: {
    name: { en: 'Continue', fa: 'ادامه بده' },
    email: { en: "I'll look again and continue the same task", fa: 'همان کار را دوباره نگاه میکنم' },
  },
} as const satisfies Record<string, { name: BilingualText; email: BilingualText }>;

/** What the goal tells the agent about the browser, by the user's choice. */
export const BROWSER_GOALS = {
  mine: 'Use the browser window already open on this screen. To go to a site, use openurl; it navigates in that window. Do not switch profiles unless the request names one, and do not ask the user to press an Open button.',
  own: "Use Dorv's own browser window. To go to a site, use openurl; it opens inside Dorv's browser. Do not switch to the user's other profiles. A small label beside the pointer may say Dorv has the mouse; ignore it.",
  none: 'Open any needed website yourself with openurl. Do not ask the user to press an Open button.',
} as const;

export const EARLIER_CONTEXT = 'Context from earlier conversations. Use it only if it helps, and do not repeat it back:';
export const CONVERSATION_SO_FAR =
  'This conversation so far (if a post or message was drafted here, use that exact text unless the request changes it):';
export const CURRENT_REQUEST = 'Current request:';

/** Follows a handoff's desktop prompt once the picture it needs is made. */
export const verifiedImage = (path: string) =>
  `Verified generated image file: ${path}. Attach this saved file. Do not take a screenshot and use that picture instead. Do not generate another image. Verify the destination account and post content before committing.`;

/** The phases' labels under the Persian flag; the others show the back-end's own text. */
export const PERSIAN_PHASES: Partial<Record<string, string>> = {
  observing: 'در حال بررسی دسکتاپ',
  thinking: 'در حال تعیین قدم بعد',
  approval: 'منتظر تأیید تو',
};

export const PHASE_BUBBLES: Partial<Record<string, string>> = {
  observing: 'Looking at your screen…',
  thinking: 'Thinking…',
  approval: 'Waiting for you.',
};
