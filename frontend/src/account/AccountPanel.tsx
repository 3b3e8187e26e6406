import { ACCOUNT_WEBSITE_HOST, type PhaseReport } from './pairing';
import { usePairing } from './usePairing';

export interface AccountPanelProps {
  native: boolean;
  onPhase: PhaseReport;
}

/** The account tab: pairs this desktop with the user's account on the website, and signs it out. */
export function AccountPanel({ native, onPhase }: AccountPanelProps) {
  const pairing = usePairing(native, onPhase);
  const { connected, working, deviceCode } = pairing;
  return (
    <section className="social-studio">
      <p className="eyebrow">ONE ACCOUNT · YOUR DESKTOP</p>
      <h1>{connected ? "You're connected." : 'Connect to the website.'}</h1>
      <p className="intro">
        {connected
          ? `This desktop and your account on ${ACCOUNT_WEBSITE_HOST} know each other. Next, bring any AI keys you already use.`
          : "The first step is the website. I'll open it, you sign in, and both sides will say when we're connected."}
      </p>
      <p className="fine" role="status" dir="auto">
        {pairing.status}
      </p>
      {connected ? (
        <div className="row">
          <button type="button" className="text-button" disabled={working} onClick={pairing.signOut}>
            Sign out on this desktop
          </button>
        </div>
      ) : (
        <div className="studio-tabs">
          <button
            type="button"
            className="primary"
            disabled={working || !native || deviceCode !== ''}
            onClick={pairing.connect}
          >
            {deviceCode ? 'Waiting for the website\u2026' : 'Connect to the website'}
          </button>
        </div>
      )}
    </section>
  );
}
