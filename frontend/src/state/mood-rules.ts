import type { MoodChange } from './mood';

// The shell's mood rules outside a request (the request machine makes its own rows' changes).

/** A key connection starts, succeeds (for a while) or fails. */
export const keyConnectionMood = (step: 'starts' | 'succeeds' | 'fails'): MoodChange =>
  step === 'starts' ? { mood: 'searching' } : step === 'succeeds' ? { mood: 'success', returnToIdle: true } : { mood: 'question' };

/** The account tab reports its phase (the account's `AccountPhase`); a pending return stays. */
export const accountPhaseMood = (phase: 'need' | 'pending' | 'connected'): MoodChange => ({
  mood: phase === 'connected' ? 'success' : phase === 'pending' ? 'thinking' : 'question',
  pending: 'keep',
});

/** The first pairing of this page completes, with or without connections; a pending return stays. */
export const firstPairingMood = (withConnections: boolean): MoodChange => ({
  mood: withConnections ? 'greeting' : 'curious',
  pending: 'keep',
});

/** A new conversation starts, or the conversation is deleted; a pending return stays. */
export const conversationMood = (change: 'new' | 'deleted'): MoodChange => ({
  mood: change === 'new' ? 'greeting' : 'shy',
  pending: 'keep',
});

/** The user picks a mood (a quick mood, a gallery tile). */
export const chosenMood = (mood: string): MoodChange => ({ mood });

/** A click reaction ends; a pending return stays. */
export const REACTION_END_MOOD: MoodChange = { mood: 'idle', pending: 'keep' };
