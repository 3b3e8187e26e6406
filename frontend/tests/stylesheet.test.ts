import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

// The class names the screens build their markup from. A class with no rule in the stylesheet
// leaves its element unstyled without any error, so each one is looked for here.
const VOCABULARY: Record<string, string[]> = {
  root: ['app', 'native', 'preview', 'collapsed', 'reduced'],
  'full panel frame': ['topbar', 'brand', 'brand-mark', 'version', 'update-button', 'top-status', 'status-dot', 'workspace', 'sidebar', 'side-title', 'side-bottom', 'content', 'app-footer'],
  conversation: ['intro', 'suggestions', 'suggestion-number', 'composer', 'composer-line', 'composer-bottom', 'send', 'model-row', 'model-picker', 'chat-log', 'message', 'approval', 'method-choices', 'task-feedback', 'attachment-chip', 'stop'],
  'companion aside': ['companion', 'companion-top', 'pill', 'stage', 'stage-glow', 'orbit', 'orbit-two', 'stage-star', 'star-two', 'dorv-canvas', 'companion-caption', 'quick-emotions', 'companion-footer'],
  'collapsed dock': ['top-dock', 'dock-auto', 'chat-expanded', 'dock-header', 'dock-pet', 'dock-summary', 'dock-chat', 'dock-response', 'dock-scroll', 'dock-notice', 'dock-input', 'dock-foot', 'speech-bubble', 'cartoon'],
  'desktop control': ['desktop-control', 'armed', 'working', 'desktop-switch-track', 'desktop-led'],
  'day planner': ['calendar', 'calendar-grid', 'today', 'day-label', 'task-form', 'task-list', 'task', 'task-dot', 'completed'],
  'settings and lists': ['setting-row', 'toggle', 'on', 'theme-settings', 'theme-grid', 'theme-swatch', 'sound-controls', 'memory-settings', 'routing-card', 'routing-toggle', 'diagnostic-panel', 'connect-form', 'provider-list', 'connection', 'connection-avatar', 'badge', 'notice', 'empty', 'subtabs', 'onboarding', 'step-mark'],
  'creation tools and results': ['social-studio', 'studio-tabs', 'studio-card', 'studio-notice', 'studio-boundary', 'publish-preview', 'result-image', 'result-summary', 'chat-generated-image', 'tool-output', 'tool-readiness', 'code-input'],
  'mood gallery': ['live-moods', 'mood-thumbnail', 'mood-name', 'gallery-renderer', 'mood-grid', 'search'],
  'file intake': ['header-intake', 'intake-label', 'intake-hover', 'intake-idle'],
  shared: ['primary', 'secondary', 'text-button', 'icon-button', 'pinned', 'chosen', 'row', 'fine', 'section-heading', 'sr-only', 'loading'],
};

const styles = path.resolve(import.meta.dirname, '../src/styles');

/** Every class that a selector of the stylesheet names. */
function styledClasses(): Set<string> {
  const css = readdirSync(styles)
    .filter((file) => file.endsWith('.css'))
    .map((file) => readFileSync(path.join(styles, file), 'utf8').replace(/\/\*[\s\S]*?\*\//g, ''))
    .join('\n');
  const selectors = [...css.matchAll(/([^{}]+)\{/g)].map((match) => match[1]);
  return new Set(selectors.flatMap((selector) => [...selector.matchAll(/\.([a-zA-Z][\w-]*)/g)].map((match) => match[1])));
}

describe('the stylesheet', () => {
  const styled = styledClasses();
  for (const [role, classes] of Object.entries(VOCABULARY)) {
    it(`styles every class of the ${role}`, () => {
      expect(classes.filter((name) => !styled.has(name))).toEqual([]);
    });
  }
});
