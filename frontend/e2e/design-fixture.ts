import type { Page } from '@playwright/test';

// Markup made of the stylesheet's class vocabulary, shaped as the screens use it: the full panel
// with the conversation, and the collapsed dock with its quick chat. It is shown in place of the
// page's own interface so that the stylesheet can be checked whatever the page currently renders.

const fullPanel = `
<header class="topbar">
  <button class="brand" type="button"><span class="brand-mark" aria-hidden="true">d.</span>Dorv<span class="version">v0.10.19</span></button>
  <button class="update-button" type="button">Update</button>
  <p class="top-status"><span class="status-dot"></span>Interactive preview · no desktop access</p>
  <button class="icon-button" type="button" aria-label="Collapse Dorv">–</button>
</header>
<div class="workspace">
  <nav class="sidebar">
    <p class="side-title">YOUR LITTLE COMPANION</p>
    <button type="button" aria-current="page"><span aria-hidden="true">●</span>Conversation</button>
    <button type="button"><span aria-hidden="true">●</span>Your day</button>
    <button type="button"><span aria-hidden="true">●</span>Connections</button>
    <div class="side-bottom"><p>A little presence.</p><p>Always your choice.</p></div>
  </nav>
  <main class="content">
    <div class="notice" role="status"><span>Could not load connections.</span><button class="icon-button" type="button" aria-label="Dismiss notice">×</button></div>
    <div class="subtabs" role="tablist"><button type="button" role="tab" aria-selected="true">Schedule</button><button type="button" role="tab" aria-selected="false">Results</button></div>
    <section class="intro">
      <p class="eyebrow">A QUIETER WAY TO GET THINGS DONE</p>
      <h1>A little help,<br /><em>a lot more room.</em></h1>
      <p>Tell me what’s on your mind. We’ll take it one small step at a time.</p>
    </section>
    <div class="suggestions">
      <button type="button"><span class="suggestion-number">01</span>Build a one-page website for a small bakery</button>
      <button type="button"><span class="suggestion-number">02</span>Plan my day in five simple steps</button>
    </div>
    <div class="chat-log">
      <div class="message user" data-role="user"><span>YOU</span><p>Hello there</p></div>
      <div class="message"><span class="brand-mark">d.</span><p>Hello! What can I take off your hands?</p></div>
    </div>
    <div class="approval"><h3>Your approval, please</h3><p class="proposed">index.html\nstyle.css</p><button class="primary" type="button">Approve</button> <button class="secondary" type="button">No, thanks</button></div>
    <div class="task-feedback"><span>Working on your request…</span><small>3s since the last update</small></div>
    <div class="attachment-chip"><div><strong>a-very-long-file-name-that-will-not-fit.txt</strong><span>Ready for your next message · not sent yet</span></div></div>
    <div class="composer"><textarea aria-label="Message Dorv" placeholder="What shall we do together?"></textarea>
      <div class="composer-bottom"><button class="icon-button" type="button" aria-label="Choose a file">+</button><button class="send" type="button" aria-label="Send message">↑</button></div>
    </div>
    <div class="desktop-control working"><strong>Desktop control</strong><span class="desktop-switch-track"></span><span class="desktop-led"></span></div>
    <div class="setting-row"><div><h3>Gentle sounds</h3><p>Small cues, only when they matter.</p></div><button class="toggle on" type="button" role="switch" aria-checked="true" aria-label="Gentle sounds"></button></div>
    <button class="text-button stop" type="button">Stop</button>
    <span class="badge">free</span>
  </main>
  <aside class="companion">
    <div class="companion-top"><span class="pill"><span class="status-dot"></span>RIGHT HERE WITH YOU</span><button class="icon-button" type="button" aria-label="Toggle sound">♪</button></div>
    <div class="stage">
      <p class="speech-bubble cartoon" role="status">Hello, you!</p>
      <span class="orbit orbit-one"></span><span class="orbit orbit-two"></span><span class="stage-glow"></span>
      <div class="dorv-canvas" role="img" aria-label="Dorv is idle"><div class="loading">d.</div></div>
      <span class="stage-star star-one">✧</span><span class="stage-star star-two">✦</span>
    </div>
    <div class="companion-caption"><p class="eyebrow">DORV</p><h2>Just here</h2><p>A tiny companion. A little less on your plate.</p></div>
    <div class="quick-emotions"><button type="button" class="chosen" aria-label="greeting">✧</button><button type="button" aria-label="love">♡</button></div>
    <div class="companion-footer"><button class="text-button" type="button">Explore Dorv’s world</button></div>
  </aside>
</div>
<footer class="app-footer"><span>DESIGNED TO HELP. BUILT TO RESPECT.</span><span>Local-first · Always in your control</span></footer>`;

const dock = `
<section class="top-dock intake-idle chat-expanded dock-pinned" aria-label="Dorv top dock">
  <div class="dock-header">
    <div class="dock-pet"><p class="speech-bubble cartoon">I'm awake!</p><div class="dorv-canvas" role="img" aria-label="Dorv is idle"></div></div>
    <button class="dock-summary" type="button" aria-label="Toggle quick chat"><strong>Dorv <span class="status-dot"></span></strong><span>Right here, whenever you need me</span></button>
    <button class="icon-button pinned" type="button" aria-label="Menu stays open">⌖</button>
    <button class="icon-button" type="button" aria-label="Open full menu">☰</button>
  </div>
  <div class="dock-chat">
    <div class="dock-response"><div class="dock-scroll"><p class="dock-notice">What can I take off your hands?</p></div></div>
    <div class="dock-input"><button class="icon-button" type="button" aria-label="Choose a file">+</button><textarea aria-label="Message Dorv" placeholder="Ask Dorv…"></textarea><button class="send" type="button" aria-label="Send message">↑</button></div>
    <div class="dock-foot"><div class="desktop-control"><strong>Desktop</strong><span class="desktop-switch-track"></span><span class="desktop-led"></span></div></div>
  </div>
</section>`;

export type Layout = 'panel' | 'dock';

/**
 * Shows the design fixture instead of the page's interface. The root carries the classes and
 * the theme the shell would set; `theme` also goes on the document element, as the shell does.
 */
export async function showDesignFixture(
  page: Page,
  { layout = 'panel', theme, classes = [] }: { layout?: Layout; theme?: string; classes?: string[] } = {},
): Promise<void> {
  await page.evaluate(
    ({ markup, layout, theme, classes }) => {
      const mode = document.documentElement.classList.contains('native') ? 'native' : 'preview';
      document.getElementById('root')!.hidden = true;
      document.getElementById('design-fixture')?.remove();
      const root = document.createElement('div');
      root.id = 'design-fixture';
      root.className = ['app', mode, ...(layout === 'dock' ? ['collapsed'] : []), ...classes].join(' ');
      root.dir = 'ltr';
      if (theme === undefined) {
        document.documentElement.removeAttribute('data-theme');
      } else {
        root.dataset.theme = theme;
        document.documentElement.dataset.theme = theme;
      }
      root.innerHTML = markup;
      document.body.append(root);
    },
    { markup: layout === 'dock' ? dock : fullPanel, layout, theme, classes },
  );
}
