import { Trash2 } from 'lucide-react';
import { useState } from 'react';
import { showDirectionControls } from '../lib/bidi';
import { TrustedText } from '../lib/TrustedText';
import type { CostMode, Slot } from '../shell/types';
import { OptionSelect } from './OptionSelect';
import { changedQuotaGroup, connectionLine, connectionTitle, costModeOf, declaresBilling, nextEligibleText, quotaGroupOf } from './rules';
import type { KeysScreen } from './useConnections';

const BILLING: readonly { value: CostMode; label: string }[] = [
  { value: 'unknown', label: 'Not declared · Dorv will try this key' },
  { value: 'free_account', label: 'Billing disabled · free account' },
  { value: 'paid', label: 'Billing enabled · may be charged' },
];

type Actions = Pick<KeysScreen, 'busy' | 'configure' | 'recheck' | 'testChat' | 'remove'>;

function Billing({ slot, screen }: { slot: Slot; screen: Actions }) {
  return (
    <label className="billing">
      <span className="fine">API account billing</span>
      <OptionSelect
        label={`Billing mode ${slot.id}`}
        options={BILLING}
        value={costModeOf(slot)}
        disabled={screen.busy}
        onChoose={(mode) => screen.configure(slot, mode, quotaGroupOf(slot))}
      />
      <span className="fine">
        Choose billing-disabled only if it is disabled on the provider account. Dorv cannot verify this from a key.
      </span>
    </label>
  );
}

function QuotaGroup({ slot, screen }: { slot: Slot; screen: Actions }) {
  // Starts from the stored group when the card is first drawn, then keeps what is typed.
  const [typed, setTyped] = useState(() => quotaGroupOf(slot));
  return (
    <details className="quota-group">
      <summary className="fine">Shared quota group · optional</summary>
      <input
        type="text"
        aria-label={`Quota group ${slot.id}`}
        placeholder="Same project = same group name"
        value={typed}
        onChange={(event) => setTyped(event.currentTarget.value)}
        onBlur={() => {
          const group = changedQuotaGroup(slot, typed);
          if (group !== null) screen.configure(slot, costModeOf(slot), group);
        }}
      />
    </details>
  );
}

export function ConnectionCard({ slot, screen, now }: { slot: Slot; screen: Actions; now: number }) {
  const eligible = nextEligibleText(slot.retryAt, now);
  return (
    <article className="connection" aria-label={showDirectionControls(connectionTitle(slot))}>
      <span className="connection-avatar" aria-hidden="true">
        {(slot.provider[0] ?? '').toUpperCase()}
      </span>
      <div className="connection-body">
        <h3>
          <TrustedText text={connectionTitle(slot)} />
        </h3>
        <p className="fine">{connectionLine(slot)}</p>
        {slot.creditLabel && <small className="fine">{slot.creditLabel}</small>}
        {declaresBilling(slot) && <Billing slot={slot} screen={screen} />}
        <QuotaGroup slot={slot} screen={screen} />
        {eligible && <p className="fine">{eligible}</p>}
        <div className="row">
          <button type="button" className="text-button" disabled={screen.busy} onClick={() => screen.recheck(slot)}>
            Recheck
          </button>
          <button type="button" className="text-button" disabled={screen.busy} onClick={() => screen.testChat(slot)}>
            Test chat · API usage
          </button>
        </div>
      </div>
      <span className="badge">{slot.status}</span>
      <button type="button" className="icon-button" aria-label="Remove connection" onClick={() => screen.remove(slot)}>
        <Trash2 size={15} aria-hidden="true" />
      </button>
    </article>
  );
}
