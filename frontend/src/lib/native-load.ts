import { useEffect, useRef } from 'react';

/**
 * Asks the back-end once when a screen is first shown in the program (never in the preview), and
 * hands the answer or the failure on while the screen is still shown.
 */
export function useNativeLoad<T>(native: boolean, load: () => Promise<T>, onValue: (value: T) => void, onFailure: () => void): void {
  const handlers = useRef({ load, onValue, onFailure });
  handlers.current = { load, onValue, onFailure };
  useEffect(() => {
    if (!native) return;
    let current = true;
    handlers.current
      .load()
      .then((value) => {
        if (current) handlers.current.onValue(value);
      })
      .catch(() => {
        if (current) handlers.current.onFailure();
      });
    return () => {
      current = false;
    };
  }, [native]);
}
