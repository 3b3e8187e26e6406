// Texts that explain a failure, in English and in the Persian form used when the request was
// Persian. Both forms are the program's own wording, shown to the user as they are.

export interface BilingualText {
  readonly en: string;
  readonly fa: string;
}

export const FAILURE_TEXTS = {
  timedOut: {
    en: 'The provider timed out or the network failed. I did not repeat the request because its outcome is unknown.',
    fa: 'پاسخ سرویس در مهلت مقرر نرسید یا اتصال شبکه قطع شد. تکرار خودکار انجام نشد، چون وضعیت درخواست قبلی مشخص نیست.',
  },
  noReadyModel: {
    en: 'No eligible model is ready. Check Connections for key status, quota and spending mode.',
    fa: 'مدل بینایی مجاز و آماده پیدا نشد. در اتصالات، وضعیت کلیدها، سهمیه و حالت مصرف را بررسی کن.',
  },
  unusableClick: {
    en: 'The screen was seen, but the models did not write a usable click, so nothing ran. Your keys are fine. Send the same sentence once more. If this appears again, pick a ready vision model yourself in Connections.',
    fa: 'صفحه دیده شد، ولی مدلها کلیک را درست ننوشتند و هیچ کاری انجام نشد. کلیدها سالماند. همان جمله را یک بار دیگر بفرست. اگر باز هم همین آمد، در Connections یک مدل بینایی آماده را خودت انتخاب کن.',
  },
  couldNotContinue: {
    en: 'I could not continue. Review the details below; if it repeats, export safe diagnostics from Connections.',
    fa: 'ادامهٔ کار با مانع روبهرو شد. جزئیات زیر را بررسی کن؛ در صورت تکرار، گزارش تشخیصی اتصالات را بفرست.',
  },
  details: {
    en: 'Details',
    fa: 'جزئیات',
  },
  windowNotInFront: {
    en: 'Windows did not let me bring that window to the front. Click once on the window you want, then say continue.',
    fa: 'ویندوز اجازه نداد آن پنجره را جلو بیاورم. یک بار روی همان پنجرهای که میخواهی کلیک کن و بعد بگو ادامه بده.',
  },
  mouseReleased: {
    en: 'I let go of the mouse so your click would not get mixed up. Leave the window where it is and say continue.',
    fa: 'ماوس را رها کردم تا کلیک تو با کار من قاطی نشود. پنجره را همانجا بگذار و بگو ادامه بده.',
  },
  otherScreen: {
    en: 'I am looking at the screen Dorv is on, and I do not see that window large enough there. Put the browser on the same screen as Dorv, make it large, and then say continue.',
    fa: 'من دارم همان صفحهای را میبینم که خودِ Dorv روی آن است، و آن پنجره آنجا به اندازهٔ کافی بزرگ نیست. مرورگر را روی همان صفحهٔ Dorv بگذار، بزرگش کن، و بعد بگو ادامه بده.',
  },
  screenKeptChanging: {
    en: 'The screen kept changing while I planned, so I did not click. If a video or animation is playing, pause it and say continue.',
    fa: 'صفحه چند بار پشت سر هم وسط کار عوض شد، برای همین کلیک نکردم. اگر ویدیو یا چیزی در حال حرکت است، متوقفش کن و بگو ادامه بده.',
  },
  stoppedHalfway: {
    en: 'The models stopped halfway and nothing ran. Your keys are not used up; they are still ready in Connections. Send the same sentence once more. If this appears again, turn off automatic choice and pick one of the ready models yourself.',
    fa: 'جواب مدلها نیمهکاره ماند و هیچ کاری انجام نشد. کلیدها حذف نشدهاند و در Connections آمادهاند. همان جمله را یک بار دیگر بفرست. اگر باز هم همین آمد، تیک انتخاب خودکار را بردار و یکی از مدلهای آماده را خودت انتخاب کن.',
  },
  keyNeeded: {
    en: 'I get my ability to do this from an AI key. Until a valid key is connected, I cannot do the job. Offline, I also cannot write a post or carry out the task.',
    fa: 'متاسفانه توان من از کلیدهای هوش مصنوعی میآید. تا یک کلید معتبر وصل نکنی نمیتوانم کاری برایت انجام بدهم. بدون مدل، آفلاین هم نمیتوانم متن بنویسم یا پست بگذارم.',
  },
  noFreeAllowance: {
    en: 'The key is connected and was not rejected. Google reports no free allowance for this one model, so nothing was sent. Choose a model that project allows in Google AI Studio, or turn billing on there.',
    fa: 'کلید وصل است و خراب نشده. گوگل برای همین یک مدل سهمیهٔ رایگان نداده، برای همین پیام فرستاده نشد. در Google AI Studio مدلی را انتخاب کن که این پروژه اجازه دارد، یا پرداخت همان پروژه را روشن کن.',
  },
  serviceBusy: {
    en: 'The service is busy, or this model has a limit. The key is still connected. Wait a minute and ask again. If Google AI Studio shows no allowance for this model, allow another model there.',
    fa: 'سرویس شلوغ است یا این مدل محدودیت دارد. کلید حذف نشده. یک دقیقه صبر کن و دوباره بگو. اگر در Google AI Studio این مدل سهمیه ندارد، همانجا مدل دیگری را مجاز کن.',
  },
  desktopControlOff: {
    en: 'Desktop control is off. Turn on the switch under the chat, or tell me and I will do this without touching the screen.',
    fa: 'کنترل دسکتاپ خاموش است. سوییچ زیر گفتگو را روشن کن، یا بگو تا همین کار را بدون دستزدن به صفحه انجام دهیم.',
  },
  taskStopped: {
    en: 'Task stopped; completion was not verified. Earlier actions are not undone. Check the result before starting again.',
    fa: 'کار متوقف شد و کاملشدن آن تأیید نشده است. مراحل انجامشده خودکار برگردانده نمیشوند؛ قبل از شروع دوباره نتیجه را بررسی کن.',
  },
} as const satisfies Record<string, BilingualText>;

/** The form of a text for the conversation's Persian flag. */
export function inLanguage(text: BilingualText, persian: boolean): string {
  return persian ? text.fa : text.en;
}
