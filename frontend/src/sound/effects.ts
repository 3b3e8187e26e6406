import { scheduleTones, type ToneShape } from './tones';

export type EffectName = 'tap' | 'type' | 'success' | 'notice' | 'start' | 'error';

export interface Effect {
  /** Tone frequencies in Hz, played one after another. */
  readonly tones: readonly number[];
  /** Seconds from a tone's start to the end of its decay. */
  readonly duration: number;
  /** Peak gain of the tone's fundamental at full volume. */
  readonly loudness: number;
  /** A new call within this many milliseconds of the last play is dropped. */
  readonly gapMs: number;
}

const outcome = (tones: number[]): Effect => ({ tones, duration: 0.23, loudness: 0.1, gapMs: 400 });

export const EFFECTS: Readonly<Record<EffectName, Effect>> = {
  tap: { tones: [520], duration: 0.085, loudness: 0.06, gapMs: 80 },
  type: { tones: [760], duration: 0.038, loudness: 0.027, gapMs: 90 },
  success: outcome([523.25, 659.25, 783.99]),
  notice: outcome([587.33, 659.25]),
  start: outcome([392, 523.25]),
  error: outcome([329.63, 293.66]),
};

/** Seconds between the starts of two tones of one effect. */
export const TONE_SPACING = 0.075;
/** Each tone also sounds an octave up, this much quieter than its fundamental. */
export const OVERTONE_SHARE = 0.12;
/** Seconds of the linear attack before the exponential decay. */
export const ATTACK = 0.006;
/** Seconds an oscillator keeps running after its decay, so it stops in silence. */
export const RELEASE = 0.02;

/**
 * Schedules one effect on an audio context: per tone two sine oscillators (the tone and its
 * octave), each gliding down to 0.97 of its pitch while its gain rises to the peak and decays.
 */
export function scheduleEffect(context: BaseAudioContext, effect: Effect, volume: number): void {
  const shape: ToneShape = {
    spacing: TONE_SPACING,
    overtoneShare: OVERTONE_SHARE,
    glide: [
      [1, 0],
      [0.97, effect.duration],
    ],
    attack: ATTACK,
    decay: effect.duration,
    stop: effect.duration + RELEASE,
  };
  scheduleTones(context, effect.tones, shape, volume * effect.loudness);
}
