import { Plug } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { ConnectionCard } from './ConnectionCard';
import { PROVIDER_NAMES } from './rules';
import type { KeysScreen } from './useConnections';

// A cool-down ends on its own: the cards look at the clock again now and then.
const CLOCK_MS = 15_000;

function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => window.clearInterval(timer);
  }, []);
  return now;
}

function PasteForm({ screen }: { screen: KeysScreen }) {
  const form = useRef<HTMLFormElement>(null);
  // The key field and its button are what a person opens this screen for, so it opens with them in
  // view, wherever the spending card above leaves them in a window of this height; and again once
  // the fonts have settled the layout. A passive effect, so that the column's return to its top,
  // which runs as the tab changes, comes first.
  useEffect(() => {
    let shown = true;
    const bring = () => {
      if (shown) form.current?.scrollIntoView?.({ block: 'nearest', behavior: 'instant' });
    };
    bring();
    void document.fonts?.ready.then(bring);
    return () => {
      shown = false;
    };
  }, []);
  return (
    <form
      ref={form}
      className="connect-form"
      onSubmit={(event) => {
        event.preventDefault();
        screen.connect();
      }}
    >
      <label className="eyebrow" htmlFor="api-key">
        API KEY
      </label>
      <input
        id="api-key"
        ref={screen.keyField}
        type="password"
        autoComplete="off"
        spellCheck={false}
        placeholder="Paste an API key…"
        onInput={(event) => screen.keyInput(event.currentTarget.value)}
      />
      <input
        type="text"
        aria-label="Nickname"
        placeholder="Nickname · optional"
        value={screen.nickname}
        onChange={(event) => screen.setNickname(event.currentTarget.value)}
      />
      <button type="submit" className="primary" disabled={!screen.keyTyped || screen.busy}>
        <Plug size={15} aria-hidden="true" />
        {screen.busy ? 'Checking…' : 'Detect and connect'}
      </button>
      <p className="fine">Detection may validate your key with the supported providers below. Keys never appear in logs.</p>
    </form>
  );
}

/** The paste form and the list of connections. */
export function ConnectionsPanel({ screen }: { screen: KeysScreen }) {
  const now = useNow();
  return (
    <section className="keys" aria-labelledby="keys-heading">
      <div className="intro">
        <p className="eyebrow">BRING YOUR OWN INTELLIGENCE</p>
        <h1 id="keys-heading">
          One paste.
          <br />
          <em>A new connection.</em>
        </h1>
        <p>Add your API key. Dorv detects the provider and keeps it in your device’s secure vault.</p>
      </div>
      <PasteForm screen={screen} />
      <p className="fine">
        Connected means the key can list models; it does not guarantee generation access. Chat website subscriptions and
        API billing are separate. Test chat sends one small API request and may incur usage charges.
      </p>
      <ul className="provider-list" aria-label="Supported providers">
        {PROVIDER_NAMES.map((name) => (
          <li key={name} className="pill">
            {name}
          </li>
        ))}
      </ul>
      <div className="section-heading">
        <h2>Your connections</h2>
        <span className="fine">{screen.connections.length}</span>
      </div>
      {screen.connections.length === 0 ? (
        <div className="empty">
          <Plug size={18} aria-hidden="true" />
          <p>Room for your first connection.</p>
        </div>
      ) : (
        screen.connections.map((slot) => <ConnectionCard key={slot.id} slot={slot} screen={screen} now={now} />)
      )}
    </section>
  );
}
