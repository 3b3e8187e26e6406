/** How long the object URL of a download is kept before it is let go. */
export const DOWNLOAD_URL_MS = 1000;

/** Offers `text` as a download named `name`, as the page's own file (nothing is sent anywhere). */
export function saveTextFile(name: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  window.setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_MS);
}
