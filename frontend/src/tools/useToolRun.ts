import { useCallback, useState } from 'react';
import { useNativeLoad } from '../lib/native-load';
import { failureText } from '../lib/failure';
import { runWorkbench, stopAll, toolAvailability } from '../shell/commands';
import type { ToolState } from '../shell/types';

// The tools screen's one way to run anything: every button goes through `run`, which the screen
// refuses while it is disabled, and whose outcome becomes the notice, the output and a receipt.

export const WORKING = 'Working on your request…';
export const AVAILABILITY_FAILED = 'Tool availability could not be checked. Try reopening this panel.';
export const TOOL_FAILED = 'Tool failed: ';

export type ToolKind = 'powershell' | 'cursor' | 'github_login' | 'github_status' | 'github';
export type GitOperation = 'status' | 'diff' | 'stage' | 'commit' | 'push';

export interface RunFields {
  cwd: string;
  script: string;
  message: string;
}

export interface ToolRunWorld {
  native: boolean;
  busy: boolean;
  setBusy: (busy: boolean) => void;
  onReceipt: (text: string) => void;
}

function receiptOf(answer: unknown): string {
  if (typeof answer === 'string') return answer;
  if (answer !== null && typeof answer === 'object') {
    const summary = (answer as { summary?: unknown }).summary;
    if (typeof summary === 'string' && summary) return summary;
  }
  return JSON.stringify(answer) ?? String(answer);
}

/** A launch answers without an exit code; it counts as done as much as a run that ended with 0. */
function succeeded(answer: unknown): boolean {
  if (answer === null || typeof answer !== 'object') return true;
  const code = (answer as { exitCode?: unknown }).exitCode;
  return code === undefined || code === null || code === 0;
}

export function useToolRun(world: ToolRunWorld) {
  const { native, busy, setBusy, onReceipt } = world;
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState('');
  const [output, setOutput] = useState('');
  const [lastReceipt, setLastReceipt] = useState('');
  const [availability, setAvailability] = useState<ToolState[]>([]);
  const disabled = !native || running || busy;

  useNativeLoad(native, toolAvailability, (list) => setAvailability(Array.isArray(list) ? list : []), () => setNotice(AVAILABILITY_FAILED));

  const run = useCallback(
    async (kind: ToolKind, fields: RunFields, operation: GitOperation | '' = '') => {
      if (disabled) return;
      setRunning(true);
      setBusy(true);
      setNotice(WORKING);
      setOutput('');
      setLastReceipt('');
      try {
        const answer: unknown = await runWorkbench({
          kind,
          operation,
          script: fields.script,
          profile: '',
          url: '',
          cwd: fields.cwd,
          message: fields.message,
          reviewed: true,
        });
        const receipt = receiptOf(answer);
        const shown = answer !== null && typeof answer === 'object' ? (answer as { output?: unknown }).output : undefined;
        if (typeof shown === 'string') setOutput(shown);
        setNotice(receipt);
        if (succeeded(answer)) setLastReceipt(receipt);
        onReceipt(receipt);
      } catch (failure) {
        const text = failureText(failure);
        setNotice(text);
        onReceipt(TOOL_FAILED + text);
      } finally {
        setRunning(false);
        setBusy(false);
      }
    },
    [disabled, setBusy, onReceipt],
  );

  const stop = useCallback(() => {
    stopAll().catch((failure) => setNotice(failureText(failure)));
  }, []);

  return { running, disabled, notice, output, lastReceipt, clearReceipt: () => setLastReceipt(''), availability, run, stop };
}
