import { containsAny, foldJoiners, foldPersian } from './persian';

// A request that names something to post or draw is about that thing, even when a website is
// mentioned too ("make a logo for my website").
const NOT_A_SITE_WORD = /\b(?:posts?|tweets?|images?|pictures?|photos?|logos?|banners?|captions?)\b/u;
const NOT_A_SITE_WORD_PERSIAN = ['پست', 'عکس', 'تصویر', 'لوگو', 'بنر', 'کپشن'];

// A making verb, optionally "me" and an article, at most three more words, then a site word.
const MAKE_A_SITE =
  /(?:build|make|create|design|generate|code)\s+(?:me\s+)?(?:(?:a|an|my|the|our)\s+)?(?:[\p{L}\p{Nd}_-]+\s+){0,3}(?:website|web site|web page|webpage|landing page|homepage)\b/u;
const MAKING_VERBS_PERSIAN = ['بساز', 'طراحی کن', 'درست کن', 'ایجاد کن'];
const SITE_WORDS_PERSIAN = ['وب سایت', 'وبسایت', 'سایت', 'صفحه فرود', 'لندینگ'];

/** Whether a request asks for a website project (the default project flag of a send). */
export function isWebsiteRequest(request: string): boolean {
  const text = foldJoiners(request);
  if (NOT_A_SITE_WORD.test(text) || containsAny(text, NOT_A_SITE_WORD_PERSIAN)) return false;
  if (MAKE_A_SITE.test(text)) return true;
  return containsAny(text, MAKING_VERBS_PERSIAN) && containsAny(text, SITE_WORDS_PERSIAN);
}

// Matched anywhere, also inside longer words ("edge" in "knowledge").
const BROWSER_WORDS = [
  'http://',
  'https://',
  'twitter',
  'x.com',
  'instagram',
  'youtube',
  'facebook',
  'tiktok',
  'telegram',
  'web.bale.ai',
  'browser',
  'chrome',
  'edge',
  'website',
  'توییتر',
  'اینستا',
  'یوتیوب',
  'فیسبوک',
  'تیک تاک',
  'تیکتاک',
  'تلگرام',
  'مرورگر',
  'کروم',
  'وبسایت',
  'پست',
];

/** Whether a request concerns a web site, and so a browser. */
export function needsBrowser(request: string): boolean {
  const text = request.toLowerCase();
  return containsAny(text, BROWSER_WORDS) || /\bpost\b/.test(text);
}

const PROFILE_WORDS = ['profile', 'پروفایل', 'chrome', 'کروم', 'browser', 'مرورگر'];
const CHANGE_WORDS = [
  'wrong',
  'another',
  'other',
  'different',
  'change',
  'switch',
  'again',
  'list',
  'mistake',
  'اشتباه',
  'دوباره',
  'عوض',
  'لیست',
  'درست',
];
const PROFILE_LIST_WORDS = ['لیستو', 'the list', 'profile list', 'which profile'];

/** Whether a request asks to choose another browser profile. */
export function asksProfileChange(request: string): boolean {
  const text = foldPersian(request);
  if (containsAny(text, PROFILE_WORDS) && containsAny(text, CHANGE_WORDS)) return true;
  return containsAny(text, PROFILE_LIST_WORDS);
}

const CONTINUE_START = /^(?:continue|go on|resume|carry on)\b/u;

/** Whether a request asks to carry on with a paused task. */
export function isContinueWord(request: string): boolean {
  const text = foldPersian(request.trim());
  return CONTINUE_START.test(text) || text.includes('ادامه');
}
