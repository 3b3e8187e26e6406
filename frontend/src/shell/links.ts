import links from './allowed-links.json';

// The one address the page may ask the back-end to open. The back-end's own rule is built from the
// same file, so the two cannot drift apart.
export const FREE_KEY_PAGE: string = links.freeKeyPage;
