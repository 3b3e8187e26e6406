import type { MouseEvent } from 'react';

// Presses on controls belong to the controls; elsewhere on a drag area they move the window.
export function startsWindowDrag(event: MouseEvent<HTMLElement>, alsoExcept = ''): boolean {
  if (event.button !== 0) return false;
  const target = event.target as Element | null;
  return !target?.closest(`button, a, input, textarea, select, [data-no-drag]${alsoExcept}`);
}
