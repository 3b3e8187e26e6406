/** How each tone of a sound is voiced: its pitch glide, its envelope and its octave. */
export interface ToneShape {
  /** Seconds between the starts of two tones. */
  readonly spacing: number;
  /** The octave above each tone sounds this much quieter than the tone. */
  readonly overtoneShare: number;
  /** The pitch as a share of the tone's frequency: set at the first point, then exponential glides. */
  readonly glide: readonly (readonly [share: number, at: number])[];
  /** Seconds of the linear rise to the peak. */
  readonly attack: number;
  /** Seconds from the start until the exponential decay is silent. */
  readonly decay: number;
  /** Seconds from the start until the oscillator stops. */
  readonly stop: number;
}

/**
 * Schedules tones on an audio context: per tone two sine oscillators (the tone and its octave),
 * each gliding as the shape says while its gain rises to the peak and decays, let go once ended.
 */
export function scheduleTones(context: BaseAudioContext, tones: readonly number[], shape: ToneShape, peak: number): void {
  const now = context.currentTime;
  tones.forEach((tone, index) => {
    const start = now + shape.spacing * index;
    for (const [frequency, share] of [
      [tone, 1],
      [tone * 2, shape.overtoneShare],
    ]) {
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = 'sine';
      shape.glide.forEach(([part, at], point) => {
        if (point === 0) oscillator.frequency.setValueAtTime(frequency * part, start + at);
        else oscillator.frequency.exponentialRampToValueAtTime(frequency * part, start + at);
      });
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(peak * share, start + shape.attack);
      gain.gain.exponentialRampToValueAtTime(0.00001, start + shape.decay);
      oscillator.connect(gain);
      gain.connect(context.destination);
      oscillator.onended = () => {
        oscillator.disconnect();
        gain.disconnect();
      };
      oscillator.start(start);
      oscillator.stop(start + shape.stop);
    }
  });
}
