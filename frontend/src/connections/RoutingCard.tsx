import { useState } from 'react';
import { downloadText } from '../lib/download';
import { OptionSelect } from './OptionSelect';
import type { RoutingMode } from '../shell/types';
import type { KeysScreen } from './useConnections';

export const DIAGNOSTICS_FILE = 'Dorv-Diagnostics.json';

const MODES: readonly { value: RoutingMode; label: string }[] = [
  { value: 'free_only', label: 'Free only · no paid fallback' },
  { value: 'balanced', label: 'Balanced · allow paid for complex work' },
  { value: 'quality', label: 'Quality first · allow paid APIs' },
];

/** The spending mode, and the safe diagnostic report on request. */
export function RoutingCard({ screen }: { screen: Pick<KeysScreen, 'native' | 'policy' | 'chooseMode' | 'report'> }) {
  const [saving, setSaving] = useState(false);
  const [report, setReport] = useState('');
  const disabled = saving || !screen.native;

  const choose = (mode: RoutingMode) => {
    setSaving(true);
    void screen.chooseMode(mode).finally(() => setSaving(false));
  };

  const showReport = () => {
    setSaving(true);
    void screen
      .report()
      .then((text) => text !== null && setReport(text))
      .finally(() => setSaving(false));
  };

  return (
    <section className="routing-card" aria-labelledby="routing-heading">
      <h2 id="routing-heading">Choose how Dorv uses your AI</h2>
      <OptionSelect label="AI spending mode" options={MODES} value={screen.policy.mode} disabled={disabled} onChoose={choose} />
      <p className="fine">
        Automatic routing can send the task to eligible connected providers. Balanced uses free options first for simple
        text and permits paid/unknown-price APIs for complex work or when free options fail. Quality prioritizes capable
        paid models. Complexity is a heuristic, not a guarantee of savings. Each model request tries at most 6 eligible
        routes.
      </p>
      <button type="button" className="secondary" disabled={disabled} onClick={showReport}>
        Show safe diagnostics
      </button>
      {report && (
        <div className="diagnostic-report">
          <p className="fine">
            This report includes version, model, HTTP status and routing state. No keys, key fragments, prompts,
            screenshots or responses. Copy it and send it to support.
          </p>
          <textarea className="diagnostic-panel" aria-label="Safe diagnostic report" readOnly value={report} />
          <button type="button" className="text-button" onClick={() => downloadText(DIAGNOSTICS_FILE, report, 'application/json')}>
            Download report
          </button>
        </div>
      )}
    </section>
  );
}
