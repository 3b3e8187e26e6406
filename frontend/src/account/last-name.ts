import { readStored, removeStored, STORAGE_KEYS, writeStored } from '../state/storage';

// The name of the account this desktop was last paired with, kept in local storage so that the tab
// can name it again when it opens paired. It is no secret; the device token never reaches the page.

export function lastAccountName(): string | undefined {
  return readStored(STORAGE_KEYS.accountName) ?? undefined;
}

/** Without storage the tab says "your account" next time. */
export function keepAccountName(name: string | undefined) {
  if (name === undefined) removeStored(STORAGE_KEYS.accountName);
  else writeStored(STORAGE_KEYS.accountName, name);
}
