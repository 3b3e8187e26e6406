import { characterCount } from '../rules/index';
import type { SoundEngine } from './engine';

const TAPPED = 'button, [role="switch"], select';

function isTypingField(target: EventTarget | null): boolean {
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && target.type !== 'password';
}

/**
 * Installs the two document-wide sounds: a tap for clicks on buttons, switches and selects, and a
 * soft key sound for characters typed into text fields (never into a password field). Returns the
 * function that removes them.
 */
export function installInterfaceSounds(
  engine: Pick<SoundEngine, 'playEffect'>,
  typingSounds: () => boolean,
  target: Document = document,
): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.target instanceof Element && event.target.closest(TAPPED)) engine.playEffect('tap');
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.ctrlKey || event.metaKey || characterCount(event.key) !== 1) return;
    if (isTypingField(event.target) && typingSounds() !== false) engine.playEffect('type');
  };
  // Capturing, so that a control which stops its events still sounds.
  target.addEventListener('click', onClick, true);
  target.addEventListener('keydown', onKeyDown, true);
  return () => {
    target.removeEventListener('click', onClick, true);
    target.removeEventListener('keydown', onKeyDown, true);
  };
}
