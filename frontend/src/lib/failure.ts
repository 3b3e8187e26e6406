/**
 * The text to show for a failed call. The back-end's failures are already sentences for the user
 * and are shown unchanged; the layer's own are Errors, whose text form starts with "Error: ".
 */
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return String(reason);
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}
