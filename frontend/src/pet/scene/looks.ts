import type { Mood } from '../mood-names';

export type Flow = 'float' | 'burst' | 'orbit' | 'rise' | 'pulse' | 'fall';

/** How a mood colours the pet and moves its particles. */
export interface MoodLook {
  colour: number;
  flow: Flow;
  speed: number;
  strength: number;
}

const look = (colour: number, flow: Flow, speed: number, strength = 1): MoodLook => ({ colour, flow, speed, strength });

export const MoodLooks: Record<Mood, MoodLook> = {
  idle: look(0x7bffd0, 'float', 0.35, 0.45),
  greeting: look(0xffd36b, 'burst', 1.1),
  thinking: look(0xc58aff, 'orbit', 0.65),
  working: look(0x56e9ff, 'rise', 1.15),
  searching: look(0x8ca4ff, 'orbit', 1.2),
  listening: look(0x64ffe0, 'pulse', 0.7),
  speaking: look(0x75dfff, 'pulse', 1.1),
  reading: look(0x89c9ff, 'rise', 0.45),
  approval: look(0xffce68, 'pulse', 0.55),
  question: look(0x72ffe7, 'orbit', 0.7),
  success: look(0x71ffb5, 'burst', 1.2),
  proud: look(0xffdf70, 'rise', 0.65),
  error: look(0xff829c, 'pulse', 0.6, 0.8),
  offline: look(0x9cafe0, 'float', 0.25, 0.5),
  rate_limit: look(0xffb96c, 'orbit', 0.3, 0.65),
  budget: look(0xffd779, 'float', 0.3, 0.6),
  sleeping: look(0xa799ff, 'float', 0.2, 0.5),
  yawn: look(0xb6a3ff, 'rise', 0.3, 0.55),
  wake: look(0xffdc8a, 'burst', 0.7),
  surprised: look(0x90f4ff, 'burst', 1.3),
  love: look(0xff83cb, 'rise', 0.6),
  wink: look(0xffb3e8, 'burst', 0.8),
  dance: look(0xc181ff, 'orbit', 1.5),
  dizzy: look(0xb9a0ff, 'orbit', 1.6, 0.8),
  shy: look(0xffadd4, 'float', 0.35, 0.65),
  curious: look(0x85fff0, 'orbit', 0.65),
  excited: look(0xffd36a, 'burst', 1.5),
  sad: look(0x8abaff, 'fall', 0.4, 0.6),
  reassure: look(0x8dffd4, 'float', 0.35, 0.65),
  laugh: look(0xffba79, 'rise', 1.2),
  stretch: look(0xa5f4ff, 'rise', 0.55),
  poke: look(0xffa8ea, 'burst', 1.4),
  upload: look(0x70f5ff, 'rise', 1.3),
  download: look(0x8cb5ff, 'fall', 1.1),
  saving: look(0x90ffce, 'orbit', 0.8),
  paused: look(0xffd798, 'float', 0.2, 0.45),
  stopped: look(0xffa39f, 'float', 0.2, 0.45),
  focus: look(0x74e9ef, 'orbit', 0.4, 0.7),
};

/** The look of a mood; a name the table does not hold looks idle. */
export function lookOf(mood: string): MoodLook {
  return (MoodLooks as Record<string, MoodLook | undefined>)[mood] ?? MoodLooks.idle;
}
