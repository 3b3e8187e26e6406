import type { Mood } from '../pet/mood-names';

/** How the particles around the pet move in a mood. */
export type ParticleFlow = 'float' | 'burst' | 'orbit' | 'rise' | 'pulse' | 'fall';

/** The colour, particle flow, particle speed and strength of a mood, as the pet scene draws it. */
export interface MoodLook {
  readonly colour: string;
  readonly flow: ParticleFlow;
  readonly speed: number;
  readonly strength: number;
}

export const MoodLooks: Readonly<Record<Mood, MoodLook>> = {
  idle: { colour: '#7BFFD0', flow: 'float', speed: 0.35, strength: 0.45 },
  greeting: { colour: '#FFD36B', flow: 'burst', speed: 1.1, strength: 1 },
  thinking: { colour: '#C58AFF', flow: 'orbit', speed: 0.65, strength: 1 },
  working: { colour: '#56E9FF', flow: 'rise', speed: 1.15, strength: 1 },
  searching: { colour: '#8CA4FF', flow: 'orbit', speed: 1.2, strength: 1 },
  listening: { colour: '#64FFE0', flow: 'pulse', speed: 0.7, strength: 1 },
  speaking: { colour: '#75DFFF', flow: 'pulse', speed: 1.1, strength: 1 },
  reading: { colour: '#89C9FF', flow: 'rise', speed: 0.45, strength: 1 },
  approval: { colour: '#FFCE68', flow: 'pulse', speed: 0.55, strength: 1 },
  question: { colour: '#72FFE7', flow: 'orbit', speed: 0.7, strength: 1 },
  success: { colour: '#71FFB5', flow: 'burst', speed: 1.2, strength: 1 },
  proud: { colour: '#FFDF70', flow: 'rise', speed: 0.65, strength: 1 },
  error: { colour: '#FF829C', flow: 'pulse', speed: 0.6, strength: 0.8 },
  offline: { colour: '#9CAFE0', flow: 'float', speed: 0.25, strength: 0.5 },
  rate_limit: { colour: '#FFB96C', flow: 'orbit', speed: 0.3, strength: 0.65 },
  budget: { colour: '#FFD779', flow: 'float', speed: 0.3, strength: 0.6 },
  sleeping: { colour: '#A799FF', flow: 'float', speed: 0.2, strength: 0.5 },
  yawn: { colour: '#B6A3FF', flow: 'rise', speed: 0.3, strength: 0.55 },
  wake: { colour: '#FFDC8A', flow: 'burst', speed: 0.7, strength: 1 },
  surprised: { colour: '#90F4FF', flow: 'burst', speed: 1.3, strength: 1 },
  love: { colour: '#FF83CB', flow: 'rise', speed: 0.6, strength: 1 },
  wink: { colour: '#FFB3E8', flow: 'burst', speed: 0.8, strength: 1 },
  dance: { colour: '#C181FF', flow: 'orbit', speed: 1.5, strength: 1 },
  dizzy: { colour: '#B9A0FF', flow: 'orbit', speed: 1.6, strength: 0.8 },
  shy: { colour: '#FFADD4', flow: 'float', speed: 0.35, strength: 0.65 },
  curious: { colour: '#85FFF0', flow: 'orbit', speed: 0.65, strength: 1 },
  excited: { colour: '#FFD36A', flow: 'burst', speed: 1.5, strength: 1 },
  sad: { colour: '#8ABAFF', flow: 'fall', speed: 0.4, strength: 0.6 },
  reassure: { colour: '#8DFFD4', flow: 'float', speed: 0.35, strength: 0.65 },
  laugh: { colour: '#FFBA79', flow: 'rise', speed: 1.2, strength: 1 },
  stretch: { colour: '#A5F4FF', flow: 'rise', speed: 0.55, strength: 1 },
  poke: { colour: '#FFA8EA', flow: 'burst', speed: 1.4, strength: 1 },
  upload: { colour: '#70F5FF', flow: 'rise', speed: 1.3, strength: 1 },
  download: { colour: '#8CB5FF', flow: 'fall', speed: 1.1, strength: 1 },
  saving: { colour: '#90FFCE', flow: 'orbit', speed: 0.8, strength: 1 },
  paused: { colour: '#FFD798', flow: 'float', speed: 0.2, strength: 0.45 },
  stopped: { colour: '#FFA39F', flow: 'float', speed: 0.2, strength: 0.45 },
  focus: { colour: '#74E9EF', flow: 'orbit', speed: 0.4, strength: 0.7 },
};
