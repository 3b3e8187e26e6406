import { useEffect, useRef, useState } from 'react';

const TYPING_MS = 1000;

/**
 * The typing flag: set by every change that leaves text in the composer, cleared at once when a
 * change empties it and 1,000 ms after the last change otherwise.
 */
export function useTyping(composer: string): boolean {
  const [typing, setTyping] = useState(false);
  const first = useRef(true);
  useEffect(() => {
    // The text the page starts with (restored, or empty) is no keystroke.
    if (first.current) {
      first.current = false;
      return;
    }
    if (composer === '') {
      setTyping(false);
      return;
    }
    setTyping(true);
    const timer = window.setTimeout(() => setTyping(false), TYPING_MS);
    return () => window.clearTimeout(timer);
  }, [composer]);
  return typing;
}
