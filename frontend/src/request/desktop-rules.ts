import type { ChatMessage } from '../state/stored-state';
import { cutToCharacters, defaultModel } from '../rules/index';
import { inLanguage } from '../rules/failure-texts';
import type { ProgressPayload } from '../shell/types';
import {
  BROWSER_GOALS,
  CARD_TEXTS,
  CHANGE_PROFILE,
  CONVERSATION_SO_FAR,
  CURRENT_REQUEST,
  EARLIER_CONTEXT,
  PERSIAN_PHASES,
} from './desktop-texts';

// The desktop task's small rules over plain data: the switch's face, the browser cards, the text a
// task is started with and the progress line.

export type Engine = 'edge' | 'chrome';
/** The browser a web task uses: the one already open, or Dorv's own Chrome or Edge. */
export type BrowserChoice = 'mine' | 'dorv-chrome' | 'dorv-edge';
export type CardId = BrowserChoice | 'dorv' | 'continue';

export interface BrowserCard {
  id: CardId;
  browser: 'home';
  /** The title and the button's label. */
  name: string;
  /** The line under the title. */
  email: string;
}

export interface OwnProfile {
  browser: Engine;
  id: 'dorv';
  name: 'Dorv';
  email: string;
}

function card(id: CardId, persian: boolean): BrowserCard {
  const texts = CARD_TEXTS[id];
  return { id, browser: 'home', name: inLanguage(texts.name, persian), email: inLanguage(texts.email, persian) };
}

/** The first question: the browser already open, and Dorv's own when one is installed. */
export function browserChoices(persian: boolean, engines: readonly Engine[]): BrowserCard[] {
  return engines.length > 0 ? [card('mine', persian), card('dorv', persian)] : [card('mine', persian)];
}

/** One card per installed engine, for Dorv's own browser. */
export function ownBrowserChoices(persian: boolean, engines: readonly Engine[]): BrowserCard[] {
  return engines.map((engine) => card(engine === 'edge' ? 'dorv-edge' : 'dorv-chrome', persian));
}

export function continueCard(persian: boolean): BrowserCard {
  return card('continue', persian);
}

/** Dorv's own browser when only one engine is installed: the choice needs no second question. */
export function onlyEngineChoice(engines: readonly Engine[]): BrowserChoice {
  return engines.length === 1 && engines[0] === 'edge' ? 'dorv-edge' : 'dorv-chrome';
}

/** The profile a choice opens; the browser already open has none of Dorv's. */
export function profileFor(choice: BrowserChoice | null): OwnProfile | null {
  if (choice === 'dorv-chrome') return { browser: 'chrome', id: 'dorv', name: 'Dorv', email: '' };
  if (choice === 'dorv-edge') return { browser: 'edge', id: 'dorv', name: 'Dorv', email: '' };
  return null;
}

export function profileLine(profile: OwnProfile, persian: boolean): string {
  const browser = profile.browser === 'edge' ? 'Edge' : 'Chrome';
  const email = profile.email ? ` · ${profile.email}` : '';
  return `${inLanguage(CHANGE_PROFILE, persian)}${browser} · ${profile.name}${email}`;
}

/** The request the agent works on: the user's text and what it should know about the browser. */
export function desktopGoal(text: string, choice: BrowserChoice | null): string {
  const browser = choice === 'mine' ? BROWSER_GOALS.mine : choice === null ? BROWSER_GOALS.none : BROWSER_GOALS.own;
  return `${text}\n\n${browser}`;
}

export const CONTEXT_CHARACTERS = 900;
export const MESSAGE_CHARACTERS = 700;
export const CONTEXT_MESSAGES = 6;

/** The earlier conversations and this one's last messages, as the agent reads them; empty when there are neither. */
export function desktopContext(earlier: string, messages: readonly ChatMessage[]): string {
  const blocks: string[] = [];
  if (earlier.trim() !== '') blocks.push(`${EARLIER_CONTEXT}\n${cutToCharacters(earlier, CONTEXT_CHARACTERS)}`);
  if (messages.length > 0) {
    const lines = messages
      .slice(-CONTEXT_MESSAGES)
      .map((message) => `${message.role}: ${cutToCharacters(message.text, MESSAGE_CHARACTERS)}`);
    blocks.push(`${CONVERSATION_SO_FAR}\n${lines.join('\n')}`);
  }
  return blocks.join('\n\n');
}

/** The text `start_desktop` is sent: the context first when there is one, then the goal. */
export function desktopRequestText(goal: string, context: string): string {
  return context === '' ? goal : `${context}\n\n${CURRENT_REQUEST}\n${goal}`;
}

/** The vision model a task runs on: the chosen one when it sees, else the connection's default one. */
export function visionModel(visionModels: readonly string[], chosen: string): string {
  return visionModels.includes(chosen) ? chosen : defaultModel(visionModels);
}

export const STEP_LIMIT = 24;

export function progressLine(progress: ProgressPayload, persian: boolean): string {
  const text = (persian && PERSIAN_PHASES[progress.phase]) || progress.text;
  return `${progress.step}/${STEP_LIMIT} · ${text}`;
}

export interface SwitchFace {
  label: string;
  className: string;
  checked: boolean;
  disabled: boolean;
}

export interface SwitchState {
  enabled: boolean;
  switching: boolean;
  busy: boolean;
  /** A desktop task is current. */
  working: boolean;
  proposalWaits: boolean;
}

/** How the desktop control switch looks and whether it can be pressed. */
export function switchFace({ enabled, switching, busy, working, proposalWaits }: SwitchState): SwitchFace {
  const label = working
    ? proposalWaits
      ? 'Desktop · waiting for you'
      : 'Working on your desktop'
    : enabled
      ? 'Desktop control on'
      : 'Desktop control off';
  const state = working ? ' working' : enabled ? ' armed' : '';
  return {
    label,
    className: `desktop-control${state}`,
    checked: enabled || working,
    disabled: !working && (switching || (busy && !enabled)),
  };
}
