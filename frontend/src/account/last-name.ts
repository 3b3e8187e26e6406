// The name of the account this desktop was last paired with, kept in local storage so that the tab
// can name it again when it opens paired. It is no secret; the device token never reaches the page.
const KEY = 'dorv.account.name';

export function lastAccountName(): string | undefined {
  try {
    return localStorage.getItem(KEY) ?? undefined;
  } catch {
    return undefined;
  }
}

export function keepAccountName(name: string | undefined) {
  try {
    if (name === undefined) localStorage.removeItem(KEY);
    else localStorage.setItem(KEY, name);
  } catch {
    // Without storage the tab says "your account" next time.
  }
}
