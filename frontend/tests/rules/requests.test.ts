import { describe, expect, it } from 'vitest';
import { asksProfileChange, isContinueWord, isPersian, isWebsiteRequest, needsBrowser } from '../../src/rules';

type Row = [text: string, expected: boolean];

function table(name: string, rule: (text: string) => boolean, rows: Row[]) {
  describe(name, () => {
    for (const [text, expected] of rows) {
      it(`${JSON.stringify(text)} is ${expected}`, () => expect(rule(text)).toBe(expected));
    }
  });
}

table('isPersian', isPersian, [
  ['سلام', true],
  ['please open سایت', true],
  ['hello', false],
  ['', false],
  // Hebrew is right to left too, but not in the Arabic block.
  ['שלום', false],
]);

table('isWebsiteRequest', isWebsiteRequest, [
  ['build me a landing page for my bakery', true],
  ['make a logo for my website', false],
  ['create the new shiny company website', true],
  ['create a very nice new shiny website', false],
  ['Build a website', true],
  ['design our homepage', true],
  ['code me an web page please', true],
  ['generate my webpage', true],
  ['make a web site for the club', true],
  ['build me the website\nnow', true],
  ['create the-new_shop 2024 website', true],
  // Words between verb and site word are counted; an article is not one of them.
  ['make my three small quick website', true],
  ['make my four very small quick website', false],
  ['write a website', false],
  ['build a websites list', false],
  ['tell me about websites', false],
  ['create a website with photos', false],
  ['make a banner and a website', false],
  ['create captions for my website', false],
  // Persian: a making verb and a site word, unless it is about a post or a picture.
  ['یک سایت برای کافه من بساز', true],
  ['یک وب\u200Cسایت طراحی\u200Cکن', true],
  ['یک صفحه فرود درست کن', true],
  ['سایت را ببین', false],
  ['برای سایت یک لوگو بساز', false],
  ['یک پست برای سایت بساز', false],
]);

table('needsBrowser', needsBrowser, [
  ['summarise https://example.org', true],
  ['write a poem', false],
  ['open HTTP://example.org', true],
  ['post this on X', true],
  ['write a Post', true],
  ['write three posts', false],
  ['share it on x.com', true],
  ['open web.bale.ai', true],
  ['open my YouTube channel', true],
  ['send it on Telegram', true],
  ['use Chrome', true],
  ['share what you know about knowledge', true],
  ['پیام را در تلگرام بفرست', true],
  ['در تیک تاک', true],
  ['در تیکتاک', true],
  ['یک پست بنویس', true],
  ['یک شعر بنویس', false],
]);

table('asksProfileChange', asksProfileChange, [
  ['wrong profile', true],
  ['use another Chrome profile', true],
  ['switch the browser', true],
  ['Show me the list', true],
  ['which profile is that?', true],
  ['open my profile', false],
  ['change the text', false],
  ['پروفایل اشتباه است', true],
  // Arabic yeh and kaf, as Arabic keyboards type them, match the Persian word lists.
  ['\u067E\u0631\u0648\u0641\u0627\u064A\u0644 \u0639\u0648\u0636', true],
  ['\u0643\u0631\u0648\u0645 \u062F\u0648\u0628\u0627\u0631\u0647', true],
  ['لیستو نشون بده', true],
  ['profile\u200Cلیست', true],
]);

table('isContinueWord', isContinueWord, [
  ['Continue please', true],
  ['   go on', true],
  ['\tresume', true],
  ['Carry on.', true],
  ['please continue', false],
  ['continued story', false],
  ['goon', false],
  ['ادامه بده', true],
  ['لطفا ادامه', true],
  ['', false],
]);
