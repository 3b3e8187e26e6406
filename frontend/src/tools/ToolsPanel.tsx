import { useEffect, useRef, useState } from 'react';
import { formatCount } from '../lib/limits';
import { TrustedText } from '../lib/TrustedText';
import type { HandedRequest, HandedScreen } from '../request/machine';
import { CursorCard, GitHubCard, PowerShellCard } from './ToolCards';
import { sharedOutput } from './limits';
import { useToolRun, type RunFields } from './useToolRun';
import '../styles/tools-and-creation.css';

// "Tools & accounts": the reviewed local tools. Nothing runs by itself; each button is one reviewed
// `run_workbench` call, and its outcome goes to the conversation as a receipt.

export type SelectedTool = 'powershell' | 'cursor' | 'github';

const TOOLS: readonly { id: SelectedTool; label: string }[] = [
  { id: 'powershell', label: 'PowerShell' },
  { id: 'cursor', label: 'Cursor' },
  { id: 'github', label: 'GitHub' },
];

const CONTINUE_CONTEXT = 'Previous tool receipt (context only): ';
const CONTINUE_GOAL = 'Continue the remaining goal. Do not repeat completed actions. Ask only for missing details.';

function toolOf(request: HandedRequest | null): SelectedTool {
  const tool = request?.tool;
  return tool === 'cursor' || tool === 'github' ? tool : 'powershell';
}

export interface ToolsPanelProps extends HandedScreen {
  /** Puts a text into the composer and shows the conversation, without sending it. */
  onContinue: (text: string) => void;
}

export function ToolsPanel({ native, request, busy, setBusy, onReceipt, onContinue }: ToolsPanelProps) {
  const [selected, setSelected] = useState<SelectedTool>(() => toolOf(request));
  const [fields, setFields] = useState<RunFields>(() => ({ cwd: '', script: request?.script ?? '', message: '' }));
  const tool = useToolRun({ native, busy, setBusy, onReceipt });
  const { clearReceipt } = tool;

  // A new hand-over brings its own tool and script, and the last receipt belonged to the old one.
  const seen = useRef(request?.id);
  useEffect(() => {
    if (request?.id === seen.current) return;
    seen.current = request?.id;
    setSelected(toolOf(request));
    setFields((now) => ({ ...now, script: request?.script ?? '' }));
    clearReceipt();
  }, [request, clearReceipt]);

  const change = (part: Partial<RunFields>) => setFields((now) => ({ ...now, ...part }));
  const card = { fields, change, disabled: tool.disabled, run: tool.run };
  const shared = tool.output ? sharedOutput(tool.output) : null;

  return (
    <section className="social-studio tools-panel">
      <p className="eyebrow">REAL TOOLS · VISIBLE RESULTS</p>
      <h1>Tools &amp; accounts.</h1>
      <p className="intro">Review a script, open a project in Cursor, or use Git on this computer. Websites open from the chat.</p>
      {!native && <p className="fine">Preview only. Native tools and sign-in require the installed Windows app.</p>}
      {request && request.tool === selected && (
        <section className="studio-card" aria-label="Tool request">
          <h2>
            <TrustedText text={request.title} />
          </h2>
          <p>
            <TrustedText text={request.prompt} />
          </p>
        </section>
      )}
      <ul className="tool-readiness" aria-label="Installed tools">
        {tool.availability.map((entry) => (
          <li key={entry.name}>
            {entry.name}: {entry.installed ? 'Available' : 'Not found'}
          </li>
        ))}
      </ul>
      <p className="fine">
        PowerShell and local Git need no Dorv account connection. Cursor uses its own sign-in for its AI features. GitHub sign-in is
        needed for remote repository access.
      </p>
      <div className="studio-tabs">
        {TOOLS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={entry.id === selected ? 'primary' : 'secondary'}
            aria-pressed={entry.id === selected}
            disabled={tool.running}
            onClick={() => setSelected(entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      {tool.notice && (
        <p className="studio-notice" role="status">
          {tool.notice}
        </p>
      )}
      {tool.running && (
        <button type="button" className="text-button stop" onClick={tool.stop}>
          Stop
        </button>
      )}
      {request && tool.lastReceipt && (
        <button
          type="button"
          className="primary"
          disabled={tool.disabled}
          onClick={() => onContinue(`${request.prompt}\n${CONTINUE_CONTEXT}${tool.lastReceipt}\n${CONTINUE_GOAL}`)}
        >
          Continue this request in chat
        </button>
      )}
      {shared && (
        <>
          <pre className="tool-output" role="region" aria-label="Tool output" tabIndex={0}>
            {tool.output}
          </pre>
          <button type="button" className="secondary" onClick={() => onReceipt(shared.text)}>
            Share this output with the AI
          </button>
          <p className="fine">
            Inspect it first: command output can contain private data. It is not sent automatically.
            {!shared.whole && ` It is longer than one shared message holds: only its first ${formatCount(shared.characters)} characters are shared.`}
          </p>
        </>
      )}
      <label className="field">
        <span>Project folder</span>
        <input
          type="text"
          placeholder="Empty = Documents / Dorv Projects"
          spellCheck={false}
          value={fields.cwd}
          onChange={(event) => change({ cwd: event.currentTarget.value })}
        />
      </label>
      {selected === 'powershell' && <PowerShellCard {...card} />}
      {selected === 'cursor' && <CursorCard {...card} />}
      {selected === 'github' && <GitHubCard {...card} />}
    </section>
  );
}
