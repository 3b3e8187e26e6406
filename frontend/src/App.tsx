import { Keyboard } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { failureText } from './lib/failure';
import { whenRendered } from './lib/rendered';
import { stopShortcutAvailable } from './shell/commands';
import { isNative, signalReady, startDragging } from './shell/core';
import { APP_VERSION } from './version';

const STOP_SHORTCUT = 'Ctrl+Alt+Q';

type ShortcutState =
  | { kind: 'checking' }
  | { kind: 'answered'; available: boolean }
  | { kind: 'failed'; text: string };

function shortcutText(state: ShortcutState): string {
  switch (state.kind) {
    case 'checking':
      return 'checking…';
    case 'answered':
      return state.available ? 'ready' : 'held by another app';
    case 'failed':
      return state.text;
  }
}

function shortcutTone(state: ShortcutState): 'pending' | 'good' | 'bad' {
  if (state.kind === 'checking') return 'pending';
  return state.kind === 'answered' && state.available ? 'good' : 'bad';
}

// Presses on controls belong to the controls; anywhere else on the panel moves the window.
function startsWindowDrag(event: MouseEvent<HTMLElement>): boolean {
  if (event.button !== 0) return false;
  const target = event.target as Element | null;
  return !target?.closest('button, a, input, textarea, select, [data-no-drag]');
}

export function App() {
  const [shortcut, setShortcut] = useState<ShortcutState>({ kind: 'checking' });
  const panel = useRef<HTMLElement>(null);

  useEffect(() => {
    let current = true;
    stopShortcutAvailable().then(
      (available) => current && setShortcut({ kind: 'answered', available }),
      (reason) => current && setShortcut({ kind: 'failed', text: failureText(reason) }),
    );
    return () => {
      current = false;
    };
  }, []);

  // The shell (and whatever waits on it) takes the page as ready once the first answer is on screen.
  const answered = shortcut.kind !== 'checking';
  useEffect(() => {
    if (!isNative || !answered || !panel.current) return;
    whenRendered(panel.current)
      .then(signalReady)
      .catch((reason) => console.warn('The ready signal did not reach the shell:', failureText(reason)));
  }, [answered]);

  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (!isNative || !startsWindowDrag(event)) return;
    startDragging().catch(() => {
      // A drag the window manager refuses simply does not happen.
    });
  };

  return (
    <div className={`app ${isNative ? 'native' : 'preview'}`} dir="ltr">
      <main className="mini-panel" ref={panel} onMouseDown={onMouseDown}>
        <header className="brand">
          <span className="brand-mark" aria-hidden="true">
            D
          </span>
          <h1 className="brand-name">Dorv</h1>
          <span className="version">v{APP_VERSION}</span>
        </header>
        <p className="top-status" data-tone={shortcutTone(shortcut)} aria-live="polite">
          <span className="status-dot" aria-hidden="true" />
          <Keyboard className="status-icon" size={14} strokeWidth={1.8} aria-hidden="true" />
          <span className="status-label">Stop shortcut {STOP_SHORTCUT}:</span>{' '}
          <span className="status-value">{shortcutText(shortcut)}</span>
        </p>
      </main>
    </div>
  );
}
