import './desktop.css';
import type { ShellView } from '../app/view';
import { Disclosure } from '../conversation/parts';
import { profileLine, switchFace } from './rules';
import { PREVIEW_ALT, PREVIEW_DISMISS, PREVIEW_FINE_PRINT, PREVIEW_TITLE } from './texts';

// The desktop task's controls under the chat, the same in the full panel and the dock.

export function DesktopControlSwitch({ view }: { view: ShellView }) {
  const desktop = view.conversation.desktop;
  const face = switchFace({
    enabled: desktop.enabled,
    switching: desktop.switching,
    busy: view.busy,
    working: view.desktopTaskId !== null,
    proposalWaits: view.proposalWaits,
  });
  return (
    <button
      type="button"
      role="switch"
      aria-label="Desktop control"
      aria-checked={face.checked}
      className={face.className}
      disabled={face.disabled}
      onClick={desktop.toggle}
    >
      <span>{face.label}</span>
      <span className="desktop-switch-track" aria-hidden="true" />
      <span className="desktop-led" aria-hidden="true" />
    </button>
  );
}

/** The screen as the agent would see it, shown once when control comes on; it never leaves the page. */
export function ScreenPreview({ view }: { view: ShellView }) {
  const desktop = view.conversation.desktop;
  if (!desktop.enabled || !desktop.preview) return null;
  return (
    <Disclosure className="screen-preview" summary={PREVIEW_TITLE}>
      <img src={desktop.preview} alt={PREVIEW_ALT} />
      <p className="fine">{PREVIEW_FINE_PRINT}</p>
      <button type="button" className="text-button" onClick={desktop.dismissPreview}>
        {PREVIEW_DISMISS}
      </button>
    </Disclosure>
  );
}

/** The browser question's cards, or the line to change the browser once one is chosen. */
export function BrowserCards({ view, compact = false }: { view: ShellView; compact?: boolean }) {
  const desktop = view.conversation.desktop;
  const locked = view.busy || desktop.switching;
  if (desktop.cards.length > 0) {
    return (
      <div className="browser-cards" role="group" aria-label="Browser profiles" dir="auto">
        {desktop.cards.map((card) => (
          <div key={card.id} className="browser-card">
            <strong>{card.name}</strong>
            <p className="fine">{card.email}</p>
            <button type="button" className="secondary" disabled={locked} onClick={() => desktop.chooseCard(card)}>
              {card.name}
            </button>
          </div>
        ))}
      </div>
    );
  }
  if (!desktop.profile) return null;
  return (
    <button type="button" className="text-button profile-line" disabled={locked} onClick={desktop.changeProfile}>
      {profileLine(desktop.profile, view.persian && !compact)}
    </button>
  );
}
