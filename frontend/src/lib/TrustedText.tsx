import { showDirectionControls } from './bidi';

/**
 * A name or an action shown for the user's decision: its direction controls written out as marks,
 * and the whole isolated from the text around it, so neither can reorder the other.
 */
export function TrustedText({ text }: { text: string }) {
  return <bdi>{showDirectionControls(text)}</bdi>;
}
