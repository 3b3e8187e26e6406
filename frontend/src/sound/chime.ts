import { scheduleTones, type ToneShape } from './tones';

/** A chime asked for within this many milliseconds of the last one is dropped. */
export const CHIME_GAP_MS = 180;
/** Peak gain of a chime's note at full volume. */
const LOUDNESS = 0.085;

/** Each note swoops up from below its pitch, settles a little under it and fades quickly. */
const CHIME: ToneShape = {
  spacing: 0.07,
  overtoneShare: 0.09,
  glide: [
    [0.76, 0],
    [1, 0.045],
    [0.89, 0.13],
  ],
  attack: 0.018,
  decay: 0.13,
  stop: 0.15,
};

/** Schedules a chime of these notes (Hz) on an audio context at the given volume. */
export function scheduleChime(context: BaseAudioContext, notes: readonly number[], volume: number): void {
  scheduleTones(context, notes, CHIME, volume * LOUDNESS);
}
