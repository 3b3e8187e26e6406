import { left, LeftNote } from '../lib/limits';
import { COMMIT_LIMIT, SCRIPT_CHARACTERS, SCRIPT_LIMIT } from './limits';
import type { GitOperation, RunFields, ToolKind } from './useToolRun';

// The card of each tool: what it does, in the tool's own words, and its reviewed buttons.

export interface CardProps {
  fields: RunFields;
  change: (part: Partial<RunFields>) => void;
  disabled: boolean;
  run: (kind: ToolKind, fields: RunFields, operation?: GitOperation) => void;
}

export function PowerShellCard({ fields, change, disabled, run }: CardProps) {
  const blank = fields.script.trim() === '';
  return (
    <section className="studio-card" aria-labelledby="powershell-heading">
      <h2 id="powershell-heading">Review the exact script</h2>
      <textarea
        className="code-input"
        aria-label="PowerShell script"
        aria-describedby="script-left"
        maxLength={SCRIPT_CHARACTERS}
        spellCheck={false}
        value={fields.script}
        onChange={(event) => change({ script: event.currentTarget.value })}
      />
      <LeftNote id="script-left" text={fields.script} limit={SCRIPT_LIMIT} />
      <p className="fine">
        No login required. Runs as your Windows user, not in a security sandbox. It can change files and use the network. Only run code
        you intend to authorize. Stop cannot undo completed changes. Limit: 120 seconds; output is capped at 64 KB.
      </p>
      <button
        type="button"
        className="primary"
        disabled={disabled || blank || left(fields.script, SCRIPT_LIMIT) < 0}
        onClick={() => run('powershell', fields)}
      >
        Run reviewed script
      </button>
    </section>
  );
}

export function CursorCard({ fields, disabled, run }: CardProps) {
  return (
    <section className="studio-card" aria-label="Cursor">
      <p>
        No separate Dorv-to-Cursor login is needed to open a folder. Cursor’s AI features use your existing Cursor account inside
        Cursor. Opening the editor does not start its AI agent. Open this folder in your installed Cursor editor. Use Dorv’s reviewed
        PowerShell tool to run project commands; visual control can interact with the editor.
      </p>
      <button type="button" className="primary" disabled={disabled} onClick={() => run('cursor', fields)}>
        Open folder in Cursor
      </button>
    </section>
  );
}

const GIT_BUTTONS: readonly { operation: GitOperation; label: string }[] = [
  { operation: 'status', label: 'Read status' },
  { operation: 'diff', label: 'Review diff summary' },
  { operation: 'stage', label: 'Stage all changes' },
  { operation: 'commit', label: 'Commit staged changes' },
  { operation: 'push', label: 'Push to configured remote' },
];

export function GitHubCard({ fields, change, disabled, run }: CardProps) {
  const messageUnusable = fields.message.trim() === '' || left(fields.message, COMMIT_LIMIT) < 0;
  return (
    <section className="studio-card" aria-labelledby="github-heading">
      <h2 id="github-heading">Git &amp; GitHub</h2>
      <p>
        Requires Git and GitHub CLI installed locally. Sign-in opens a visible terminal and the browser; complete the account/device-code
        prompt there.
      </p>
      <div className="studio-tabs">
        <button type="button" className="primary" disabled={disabled} onClick={() => run('github_login', fields)}>
          Sign in with GitHub CLI
        </button>
        <button type="button" className="secondary" disabled={disabled} onClick={() => run('github_status', fields)}>
          Check GitHub sign-in
        </button>
      </div>
      <label className="field">
        <span>Commit message</span>
        <input
          type="text"
          aria-describedby="commit-left"
          value={fields.message}
          onChange={(event) => change({ message: event.currentTarget.value })}
        />
      </label>
      <LeftNote id="commit-left" text={fields.message} limit={COMMIT_LIMIT} />
      <div className="studio-tabs">
        {GIT_BUTTONS.map(({ operation, label }) => (
          <button
            key={operation}
            type="button"
            className="secondary"
            disabled={disabled || (operation === 'commit' && messageUnusable)}
            onClick={() => run('github', fields, operation)}
          >
            {label}
          </button>
        ))}
      </div>
      <p className="fine">
        Review status/diff before staging. Push publishes committed history to the repository’s configured remote; no force push is
        used.
      </p>
    </section>
  );
}
