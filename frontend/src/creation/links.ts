// The platforms' own places to create a bot: Telegram's bot-creation account and Bale's bot documentation.
export const TELEGRAM_BOT_GUIDE = 'https://t.me/BotFather';
export const BALE_BOT_GUIDE = 'https://docs.bale.ai/';
