import type { IntakePhase } from '../intake/useIntake';

/** The full panel's header words while a file is dragged or received. */
export function headerIntakeText(phase: IntakePhase): string {
  return phase === 'accepted' ? 'Got it. Ready when you are.' : 'Drop a file here';
}

/** The dock's label while a file is handled. */
export function dockIntakeText(phase: IntakePhase): string {
  switch (phase) {
    case 'hover':
      return 'Drop your file here';
    case 'receiving':
      return 'Tucking it in…';
    case 'accepted':
      return 'Got it. Ready for your next message.';
    case 'idle':
      return '';
  }
}
