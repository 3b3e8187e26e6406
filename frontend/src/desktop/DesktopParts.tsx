import './desktop.css';
import { Disclosure } from '../lib/controls';
import { useRequests } from '../request/context';
import { profileLine, switchFace } from '../request/desktop-rules';
import { PREVIEW_ALT, PREVIEW_DISMISS, PREVIEW_FINE_PRINT, PREVIEW_TITLE } from '../request/desktop-texts';

// The desktop task's controls under the chat, the same in the full panel and the dock.

export function DesktopControlSwitch() {
  const { state, desktop: controls } = useRequests();
  const { desktop } = state;
  const face = switchFace({
    enabled: desktop.enabled,
    switching: desktop.switching,
    busy: state.busy,
    working: state.desktopTaskId !== null,
    proposalWaits: state.proposal !== null,
  });
  return (
    <button
      type="button"
      role="switch"
      aria-label="Desktop control"
      aria-checked={face.checked}
      className={face.className}
      disabled={face.disabled}
      onClick={controls.toggle}
    >
      <span>{face.label}</span>
      <span className="desktop-switch-track" aria-hidden="true" />
      <span className="desktop-led" aria-hidden="true" />
    </button>
  );
}

/** The screen as the agent would see it, shown once when control comes on; it never leaves the page. */
export function ScreenPreview() {
  const { state, desktop: controls } = useRequests();
  const { desktop } = state;
  if (!desktop.enabled || !desktop.preview) return null;
  return (
    <Disclosure className="screen-preview" summary={PREVIEW_TITLE}>
      <img src={desktop.preview} alt={PREVIEW_ALT} />
      <p className="fine">{PREVIEW_FINE_PRINT}</p>
      <button type="button" className="text-button" onClick={controls.dismissPreview}>
        {PREVIEW_DISMISS}
      </button>
    </Disclosure>
  );
}

/** The browser question's cards, or the line to change the browser once one is chosen. */
export function BrowserCards({ compact = false }: { compact?: boolean }) {
  const { state, desktop: controls } = useRequests();
  const { desktop } = state;
  const locked = state.busy || desktop.switching;
  // The chosen browser shows only while no cards ask for a choice.
  const profile = desktop.cards.length === 0 ? desktop.profile : null;
  if (desktop.cards.length > 0) {
    return (
      <div className="browser-cards" role="group" aria-label="Browser profiles" dir="auto">
        {desktop.cards.map((card) => (
          <div key={card.id} className="browser-card">
            <strong>{card.name}</strong>
            <p className="fine">{card.email}</p>
            <button type="button" className="secondary" disabled={locked} onClick={() => controls.chooseCard(card)}>
              {card.name}
            </button>
          </div>
        ))}
      </div>
    );
  }
  if (!profile) return null;
  return (
    <button type="button" className="text-button profile-line" disabled={locked} onClick={controls.changeProfile}>
      {profileLine(profile, state.persian && !compact)}
    </button>
  );
}
