/** The Google AI Studio page where a free Gemini key is made; the back-end opens only this address. */
export const KEY_PAGE = 'https://aistudio.google.com/app/apikey';
