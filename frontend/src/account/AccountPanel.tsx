/** The account tab. Pairing this desktop with an account on the website is not in this build. */
export function AccountPanel() {
  return (
    <section className="social-studio">
      <p className="eyebrow">ONE ACCOUNT · YOUR DESKTOP</p>
      <h2>Connect to the website.</h2>
      <p className="fine">Connecting this desktop to a Dorv account is not available in this version yet.</p>
    </section>
  );
}
