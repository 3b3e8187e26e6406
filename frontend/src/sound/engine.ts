import { CHIME_GAP_MS, scheduleChime } from './chime';
import { EFFECTS, scheduleEffect, type EffectName } from './effects';

export const DEFAULT_VOLUME = 0.28;
export const MAX_VOLUME = 0.65;

/** The volume a stored setting stands for: a finite number within 0 … 0.65, else the default. */
export function effectiveVolume(stored: unknown): number {
  if (typeof stored !== 'number' || !Number.isFinite(stored)) return DEFAULT_VOLUME;
  return Math.min(MAX_VOLUME, Math.max(0, stored));
}

export interface SoundEngineParts {
  /** Makes the page's audio context, or gives undefined where the page has no audio. */
  createContext: () => AudioContext | undefined;
  /** Milliseconds on a clock that never goes back. */
  now: () => number;
}

function pageAudioContext(): AudioContext | undefined {
  const Context =
    globalThis.AudioContext ?? (globalThis as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return Context ? new Context() : undefined;
}

export const pageParts: SoundEngineParts = {
  createContext: pageAudioContext,
  now: () => performance.now(),
};

export interface SoundEngine {
  setSoundSettings(enabled: boolean, volume: unknown): void;
  /** Plays an effect; `enabled` stands in for the sound setting where a control decides itself. */
  playEffect(effect: EffectName, enabled?: boolean): void;
  /** Plays a chime of these notes (Hz) with the sound setting; one within 180 ms of the last is dropped. */
  playChime(notes: readonly number[]): void;
  /** The current volume (0 … 0.65), for sounds of other screens that follow it. */
  volume(): number;
  /** The one audio context of the page, made on first use and resumed; undefined without audio. */
  audioContext(): AudioContext | undefined;
}

export function createSoundEngine(parts: SoundEngineParts = pageParts): SoundEngine {
  let enabled = true;
  let volume = DEFAULT_VOLUME;
  let context: AudioContext | undefined;
  let unavailable = false;
  const lastPlayed = new Map<EffectName, number>();
  let lastChime: number | undefined;

  function play(schedule: (audio: AudioContext) => void) {
    try {
      const audio = audioContext();
      if (audio) schedule(audio);
    } catch {
      // Sounds are a courtesy: a failing audio stack never disturbs the page.
    }
  }

  function audioContext(): AudioContext | undefined {
    if (!context && !unavailable) {
      try {
        context = parts.createContext();
      } catch {
        context = undefined;
      }
      // A page without audio, or one that refused to make a context, stays silent from then on.
      unavailable = context === undefined;
    }
    context?.resume().catch(() => {
      // A context the page will not start yet (no user gesture) plays nothing; that is all.
    });
    return context;
  }

  return {
    setSoundSettings(on, stored) {
      enabled = on;
      volume = effectiveVolume(stored);
    },
    playEffect(name, on = enabled) {
      if (!on || volume === 0 || unavailable) return;
      const effect = EFFECTS[name];
      const now = parts.now();
      const last = lastPlayed.get(name);
      if (last !== undefined && now - last < effect.gapMs) return;
      lastPlayed.set(name, now);
      play((audio) => scheduleEffect(audio, effect, volume));
    },
    playChime(notes) {
      if (!enabled || volume === 0 || unavailable) return;
      const now = parts.now();
      if (lastChime !== undefined && now - lastChime < CHIME_GAP_MS) return;
      lastChime = now;
      play((audio) => scheduleChime(audio, notes, volume));
    },
    volume: () => volume,
    audioContext,
  };
}

/** The page's sound engine, shared by every screen and the mood chimes. */
export const sounds = createSoundEngine();
