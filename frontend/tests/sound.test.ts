import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSoundEngine, installInterfaceSounds, type EffectName, type SoundEngine } from '../src/sound';
import { EFFECTS } from '../src/sound/effects';
import { FakeAudioContext } from './fake-audio';

let contexts: FakeAudioContext[];
let engine: SoundEngine;

function contextsMade() {
  return contexts.length;
}
/** Tones started so far (each tone is two oscillators: its pitch and the octave above). */
function tonesPlayed() {
  return contexts.flatMap((context) => context.oscillators).length / 2;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date', 'performance'] });
  contexts = [];
  engine = createSoundEngine({
    createContext: () => {
      const context = new FakeAudioContext();
      contexts.push(context);
      return context as unknown as AudioContext;
    },
    now: () => performance.now(),
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the throttle', () => {
  const cases: { effect: EffectName; apart: number; plays: number }[] = [
    { effect: 'tap', apart: 50, plays: 1 },
    { effect: 'tap', apart: 79, plays: 1 },
    { effect: 'tap', apart: 80, plays: 2 },
    { effect: 'tap', apart: 100, plays: 2 },
    { effect: 'type', apart: 89, plays: 1 },
    { effect: 'type', apart: 90, plays: 2 },
    { effect: 'success', apart: 399, plays: 1 },
    { effect: 'success', apart: 400, plays: 2 },
    { effect: 'error', apart: 200, plays: 1 },
    { effect: 'start', apart: 400, plays: 2 },
  ];
  for (const { effect, apart, plays } of cases) {
    it(`plays ${effect} ${plays === 1 ? 'once' : 'twice'} for two calls ${apart} ms apart`, () => {
      engine.playEffect(effect);
      const first = tonesPlayed();
      vi.advanceTimersByTime(apart);
      engine.playEffect(effect);
      expect(tonesPlayed()).toBe(first * plays);
    });
  }

  it('keeps a gap for each effect of its own', () => {
    engine.playEffect('tap');
    engine.playEffect('type');
    engine.playEffect('notice');
    expect(contexts[0].voices().map(({ oscillator }) => oscillator.frequency.automation[0][1])).toEqual([
      520, 1040, 760, 1520, 587.33, 1174.66, 659.25, 1318.5,
    ]);
  });

  it('measures the gap from the last sound played, not from the calls it dropped', () => {
    engine.playEffect('tap');
    vi.advanceTimersByTime(60);
    engine.playEffect('tap');
    vi.advanceTimersByTime(30);
    engine.playEffect('tap');
    expect(tonesPlayed()).toBe(2);
  });

  it('does not start a gap with a call that sounds are off for', () => {
    engine.setSoundSettings(false, 0.3);
    engine.playEffect('tap');
    vi.advanceTimersByTime(10);
    engine.playEffect('tap', true);
    expect(tonesPlayed()).toBe(1);
  });
});

describe('settings', () => {
  it('stays silent while sounds are off unless the caller says to play', () => {
    engine.setSoundSettings(false, 0.3);
    engine.playEffect('success');
    expect(contextsMade()).toBe(0);
    engine.playEffect('success', true);
    expect(tonesPlayed()).toBe(3);
  });

  it('is silent at volume 0, even when the caller says to play', () => {
    engine.setSoundSettings(true, 0);
    engine.playEffect('tap');
    engine.playEffect('success', true);
    expect(contextsMade()).toBe(0);
  });

  it('plays nothing when the caller says not to, even with sounds on', () => {
    engine.playEffect('success', false);
    expect(contextsMade()).toBe(0);
  });

  const volumes: { stored: unknown; used: number }[] = [
    { stored: 0.3, used: 0.3 },
    { stored: 0.65, used: 0.65 },
    { stored: 0.9, used: 0.65 },
    { stored: -1, used: 0 },
    { stored: Number.NaN, used: 0.28 },
    { stored: Number.POSITIVE_INFINITY, used: 0.28 },
    { stored: '0.5', used: 0.28 },
    { stored: undefined, used: 0.28 },
  ];
  for (const { stored, used } of volumes) {
    it(`takes a stored volume of ${String(stored)} as ${used}`, () => {
      engine.setSoundSettings(true, stored);
      expect(engine.volume()).toBe(used);
    });
  }

  it('plays a volume above the range at 0.65', () => {
    engine.setSoundSettings(true, 2);
    engine.playEffect('tap');
    const [fundamental, octave] = contexts[0].voices();
    expect(fundamental.gain.gain.automation[1]).toEqual(['linear', 0.65 * 0.06, 0.006]);
    expect(octave.gain.gain.automation[1][1]).toBeCloseTo(0.65 * 0.06 * 0.12, 12);
  });
});

describe('the tones', () => {
  it('shapes each tone as two gliding sine voices with a short attack and a decay', () => {
    const context = new FakeAudioContext();
    const shared = createSoundEngine({ createContext: () => context as unknown as AudioContext, now: () => 0 });
    shared.setSoundSettings(true, 0.5);
    context.currentTime = 10;
    shared.playEffect('success');

    const starts = [10, 10.075, 10.15];
    const voices = context.voices();
    expect(voices).toHaveLength(6);
    voices.forEach(({ oscillator, gain }, index) => {
      const tone = [523.25, 659.25, 783.99][Math.floor(index / 2)];
      const frequency = index % 2 === 0 ? tone : tone * 2;
      const peak = 0.5 * 0.1 * (index % 2 === 0 ? 1 : 0.12);
      const start = starts[Math.floor(index / 2)];
      expect(oscillator.type).toBe('sine');
      expect(oscillator.frequency.automation).toEqual([
        ['set', frequency, start],
        ['exponential', frequency * 0.97, start + 0.23],
      ]);
      expect(gain.gain.automation).toEqual([
        ['set', 0, start],
        ['linear', peak, start + 0.006],
        ['exponential', 0.00001, start + 0.23],
      ]);
      expect(oscillator.startedAt).toBe(start);
      expect(oscillator.stoppedAt).toBeCloseTo(start + 0.25, 12);
      expect(gain.connections).toEqual([context.destination]);
    });
  });

  // Whatever the table holds, each effect must stay within the chosen volume, stop only once it is
  // silent (an oscillator cut off while still sounding clicks), and sound unlike every other one.
  const names = Object.keys(EFFECTS) as EffectName[];
  /** The voices one effect adds, played through the test's engine at a volume of 0.4. */
  const played = (effect: EffectName) => {
    engine.setSoundSettings(true, 0.4);
    const before = contexts[0]?.voices().length ?? 0;
    engine.playEffect(effect);
    return contexts[0].voices().slice(before);
  };
  for (const effect of names) {
    it(`plays ${effect} within the volume and stops each voice only after it has gone quiet`, () => {
      const voices = played(effect);
      expect(voices.length).toBeGreaterThan(0);
      for (const { oscillator, gain } of voices) {
        const automation = gain.gain.automation;
        expect(Math.max(...automation.map(([, value]) => value))).toBeLessThanOrEqual(0.4);
        const [, last, silentAt] = automation[automation.length - 1];
        expect(last).toBeLessThanOrEqual(0.0001);
        expect(oscillator.stoppedAt).toBeGreaterThanOrEqual(silentAt);
      }
    });
  }

  it('gives every effect a sound of its own', () => {
    const sounds = names.map((effect) =>
      JSON.stringify(played(effect).map(({ oscillator }) => oscillator.frequency.automation[0][1])),
    );
    expect(new Set(sounds).size).toBe(names.length);
  });

  it('lets each voice go once it has ended', () => {
    engine.playEffect('tap');
    const voices = contexts[0].voices();
    for (const { oscillator, gain } of voices) {
      expect(oscillator.disconnected).toBe(false);
      oscillator.onended?.();
      expect(oscillator.disconnected && gain.disconnected).toBe(true);
    }
  });
});

describe('the audio context', () => {
  it('is made once, on the first sound, and resumed before every sound', () => {
    expect(contextsMade()).toBe(0);
    engine.playEffect('tap');
    vi.advanceTimersByTime(100);
    engine.playEffect('tap');
    engine.playEffect('success');
    expect(contextsMade()).toBe(1);
    expect(contexts[0].resumes).toBe(3);
    expect(engine.audioContext()).toBe(contexts[0]);
  });

  it('leaves a page without audio silent and unharmed', () => {
    const silent = createSoundEngine({ createContext: () => undefined, now: () => performance.now() });
    expect(() => silent.playEffect('tap')).not.toThrow();
    expect(silent.audioContext()).toBeUndefined();
  });

  it('ignores an audio stack that fails', () => {
    const failing = createSoundEngine({
      createContext: () => {
        throw new Error('no audio device');
      },
      now: () => performance.now(),
    });
    expect(() => failing.playEffect('tap')).not.toThrow();
    const broken = new FakeAudioContext();
    broken.createOscillator = () => {
      throw new Error('the context is closed');
    };
    const closed = createSoundEngine({ createContext: () => broken as unknown as AudioContext, now: () => 0 });
    expect(() => closed.playEffect('success')).not.toThrow();
  });
});

describe('the document-wide sounds', () => {
  let played: EffectName[];
  let typing: boolean;
  let uninstall: () => void;

  beforeEach(() => {
    played = [];
    typing = true;
    uninstall = installInterfaceSounds({ playEffect: (effect) => played.push(effect) }, () => typing);
    document.body.innerHTML = `
      <button id="button"><span id="inside">Send</span></button>
      <div id="switch" role="switch"></div>
      <select id="select"><option>a</option></select>
      <div id="plain">text</div>
      <input id="text" type="text" />
      <input id="password" type="password" />
      <textarea id="area"></textarea>`;
  });

  afterEach(() => {
    uninstall();
    document.body.innerHTML = '';
  });

  const byId = (id: string) => document.getElementById(id)!;
  const click = (id: string) => byId(id).dispatchEvent(new MouseEvent('click', { bubbles: true }));
  const press = (id: string, key: string, modifiers: KeyboardEventInit = {}) =>
    byId(id).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, ...modifiers }));

  const clicks: [id: string, sounds: EffectName[]][] = [
    ['button', ['tap']],
    ['inside', ['tap']],
    ['switch', ['tap']],
    ['select', ['tap']],
    ['plain', []],
  ];
  for (const [id, sounds] of clicks) {
    it(`a click on #${id} plays ${sounds.join() || 'nothing'}`, () => {
      click(id);
      expect(played).toEqual(sounds);
    });
  }

  const keys: { id: string; key: string; modifiers?: KeyboardEventInit; sounds: EffectName[] }[] = [
    { id: 'text', key: 'a', sounds: ['type'] },
    { id: 'area', key: 'ß', sounds: ['type'] },
    { id: 'area', key: 'ش', sounds: ['type'] },
    { id: 'text', key: '\u{1F600}', sounds: ['type'] },
    { id: 'password', key: 'a', sounds: [] },
    { id: 'text', key: 'Enter', sounds: [] },
    { id: 'text', key: 'c', modifiers: { ctrlKey: true }, sounds: [] },
    { id: 'text', key: 'v', modifiers: { metaKey: true }, sounds: [] },
    { id: 'text', key: 'A', modifiers: { shiftKey: true }, sounds: ['type'] },
    { id: 'plain', key: 'a', sounds: [] },
    { id: 'button', key: 'a', sounds: [] },
  ];
  for (const { id, key, modifiers, sounds } of keys) {
    it(`the key ${JSON.stringify(key)}${modifiers ? ' with a modifier' : ''} in #${id} plays ${sounds.join() || 'nothing'}`, () => {
      press(id, key, modifiers);
      expect(played).toEqual(sounds);
    });
  }

  it('types silently while typing sounds are off', () => {
    typing = false;
    press('text', 'a');
    expect(played).toEqual([]);
    typing = true;
    press('text', 'a');
    expect(played).toEqual(['type']);
  });

  it('plays nothing once removed', () => {
    uninstall();
    click('button');
    press('text', 'a');
    expect(played).toEqual([]);
  });

  it('still plays for a control that stops its events', () => {
    byId('button').addEventListener('click', (event) => event.stopPropagation());
    click('inside');
    expect(played).toEqual(['tap']);
  });
});
