import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, type Rollup } from 'vite';
import { expect, test } from './fixtures';

// The effects rendered by Chromium's own Web Audio, offline: what a person would hear, sample by
// sample, from the same schedule the page plays.

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

async function effectsBundle(): Promise<string> {
  const output = (await build({
    configFile: false,
    root: frontend,
    logLevel: 'silent',
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(frontend, 'src/sound/effects.ts'), formats: ['iife'], name: 'DorvEffects', fileName: 'effects' },
    },
  })) as Rollup.RollupOutput[];
  return output[0].output[0].type === 'chunk' ? output[0].output[0].code : '';
}

interface Heard {
  sampleRate: number;
  peak: number;
  /** Seconds from the start to the last sample that is not silent. */
  lastSound: number;
  /** Cycles per second over the first half of each tone (30 ms at most). */
  pitches: number[];
  /** Peak amplitude within each tone's own first 60 ms. */
  tonePeaks: number[];
}

test.describe('interface sounds in a real audio engine', () => {
  test('each effect sounds its tones at their pitch and loudness, then falls silent', async ({ page }) => {
    const code = await effectsBundle();
    expect(code).toContain('scheduleEffect');
    await page.goto('about:blank');
    await page.addScriptTag({ content: code });

    const cases = [
      { effect: 'tap', volume: 0.5, tones: [520], duration: 0.085, loudness: 0.06 },
      { effect: 'type', volume: 0.28, tones: [760], duration: 0.038, loudness: 0.027 },
      { effect: 'success', volume: 0.65, tones: [523.25, 659.25, 783.99], duration: 0.23, loudness: 0.1 },
      { effect: 'error', volume: 0.4, tones: [329.63, 293.66], duration: 0.23, loudness: 0.1 },
    ];
    for (const { effect, volume, tones, duration, loudness } of cases) {
      const heard: Heard = await page.evaluate(
        async ({ effect, volume }) => {
          const { EFFECTS, TONE_SPACING, scheduleEffect } = (window as unknown as { DorvEffects: typeof import('../src/sound/effects') })
            .DorvEffects;
          const sampleRate = 48000;
          const context = new OfflineAudioContext(1, sampleRate, sampleRate);
          scheduleEffect(context, EFFECTS[effect as keyof typeof EFFECTS], volume);
          const samples = (await context.startRendering()).getChannelData(0);
          let peak = 0;
          let last = 0;
          samples.forEach((sample, index) => {
            peak = Math.max(peak, Math.abs(sample));
            if (Math.abs(sample) > 1e-7) last = index;
          });
          const window_ = (from: number, seconds: number) => samples.subarray(Math.round(from * sampleRate), Math.round((from + seconds) * sampleRate));
          const { tones, duration } = EFFECTS[effect as keyof typeof EFFECTS];
          const starts = tones.map((_, index) => index * TONE_SPACING);
          // Late in a tone its octave, which decays to the same floor from lower, takes over: the
          // pitch is read over the first half.
          const span = Math.min(0.03, duration / 2);
          const pitches = starts.map((start) => {
            const part = window_(start + 0.002, span);
            let crossings = 0;
            for (let i = 1; i < part.length; i += 1) if (part[i - 1] < 0 !== part[i] < 0) crossings += 1;
            return crossings / 2 / span;
          });
          const tonePeaks = starts.map((start) => window_(start, 0.06).reduce((most, sample) => Math.max(most, Math.abs(sample)), 0));
          return { sampleRate, peak, lastSound: last / sampleRate, pitches, tonePeaks };
        },
        { effect, volume },
      );

      const peak = volume * loudness;
      const end = 0.075 * (tones.length - 1) + duration + 0.02;
      // The octave adds at most 12 % to the fundamental's swing.
      expect(heard.peak, `${effect} peak`).toBeGreaterThan(peak * 0.85);
      expect(heard.peak, `${effect} peak`).toBeLessThan(peak * 1.2);
      expect(heard.lastSound, `${effect} falls silent when its last oscillator stops`).toBeLessThanOrEqual(end + 0.001);
      expect(heard.lastSound, `${effect} lasts to its decay`).toBeGreaterThan(end - 0.03);
      heard.pitches.forEach((pitch, index) => {
        // The tone glides down by 3 % over its length; its first half sits near its start.
        expect(pitch, `${effect} tone ${index + 1}`).toBeGreaterThan(tones[index] * 0.93);
        expect(pitch, `${effect} tone ${index + 1}`).toBeLessThan(tones[index] * 1.04);
      });
      for (const tonePeak of heard.tonePeaks) expect(tonePeak, `${effect}: every tone is heard`).toBeGreaterThan(peak * 0.5);
    }
  });
});
