import { Component, type ErrorInfo, type ReactNode } from 'react';
import { failureText } from './failure';

// A fault while drawing one part of the panel (a screen, the companion, the dock's chat) stays in
// that part: it shows a short message of ours there, and the side bar, the dock and the pet, drawn
// outside it, go on working. The part is drawn afresh when asked to try again, or when it is left
// and opened again (its boundary is keyed by what it shows).

export const SCREEN_FAULT = 'This part of Dorv could not be shown.';
export const SCREEN_FAULT_HINT = 'The rest of Dorv still works. Try again, or open another section.';

interface BoundaryProps {
  children: ReactNode;
  /** Shown in place of the part instead of the message, where the message would not fit (the dock's pet). */
  fallback?: ReactNode;
}

export class ScreenBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.warn('A part of the panel could not be drawn:', failureText(error), info.componentStack ?? '');
  }

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div className="screen-fault" role="alert">
        <strong>{SCREEN_FAULT}</strong>
        <p>{SCREEN_FAULT_HINT}</p>
        <button type="button" className="secondary" onClick={() => this.setState({ failed: false })}>
          Try again
        </button>
      </div>
    );
  }
}
