export const APP_VERSION = '0.10.19';
