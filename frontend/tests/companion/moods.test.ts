import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { playMoodChime } from '../../src/companion/chime';
import { MoodLooks } from '../../src/pet/scene/looks';
import { MoodCaptions, MoodChimes } from '../../src/companion/moods';
import { MoodNames } from '../../src/pet/mood-names';
import { createSoundEngine, type SoundEngine } from '../../src/sound';
import { FakeAudioContext } from '../fake-audio';

// Every mood as the companion shows it, in the gallery's order:
// name | caption | chime notes (Hz) | colour | particle flow | speed | strength
const TABLE = `
idle | Just here | 410 455 | #7BFFD0 | float | 0.35 | 0.45
greeting | Hello, you | 480 680 820 | #FFD36B | burst | 1.1 | 1
thinking | Connecting the dots | 390 440 405 | #C58AFF | orbit | 0.65 | 1
working | On it | 510 590 | #56E9FF | rise | 1.15 | 1
searching | Looking closer | 420 570 490 | #8CA4FF | orbit | 1.2 | 1
listening | All ears | 540 610 | #64FFE0 | pulse | 0.7 | 1
speaking | A little thought | 580 470 620 | #75DFFF | pulse | 1.1 | 1
reading | Reading carefully | 450 500 540 | #89C9FF | rise | 0.45 | 1
approval | Your call | 510 660 610 | #FFCE68 | pulse | 0.55 | 1
question | One little question | 390 520 720 | #72FFE7 | orbit | 0.7 | 1
success | We did it | 520 660 820 980 | #71FFB5 | burst | 1.2 | 1
proud | A tiny proud moment | 480 720 760 | #FFDF70 | rise | 0.65 | 1
error | Let’s try another way | 430 330 300 | #FF829C | pulse | 0.6 | 0.8
offline | Waiting for a connection | 370 280 | #9CAFE0 | float | 0.25 | 0.5
rate_limit | Taking a short breath | 500 450 390 | #FFB96C | orbit | 0.3 | 0.65
budget | Time to check the budget | 430 370 340 | #FFD779 | float | 0.3 | 0.6
sleeping | Dreaming softly | 320 270 | #A799FF | float | 0.2 | 0.5
yawn | A sleepy moment | 330 490 300 | #B6A3FF | rise | 0.3 | 0.55
wake | Ready again | 300 470 650 | #FFDC8A | burst | 0.7 | 1
surprised | Oh! | 420 850 | #90F4FF | burst | 1.3 | 1
love | A little love | 560 700 650 | #FF83CB | rise | 0.6 | 1
wink | Got you | 620 880 570 | #FFB3E8 | burst | 0.8 | 1
dance | Happy little dance | 490 650 550 780 | #C181FF | orbit | 1.5 | 1
dizzy | A little dizzy | 650 400 610 360 | #B9A0FF | orbit | 1.6 | 0.8
shy | Feeling shy | 470 560 420 | #FFADD4 | float | 0.35 | 0.65
curious | What’s over there? | 400 550 680 | #85FFF0 | orbit | 0.65 | 1
excited | Can’t wait | 530 790 940 | #FFD36A | burst | 1.5 | 1
sad | A quiet moment | 430 350 270 | #8ABAFF | fall | 0.4 | 0.6
reassure | We’ll figure it out | 400 490 530 | #8DFFD4 | float | 0.35 | 0.65
laugh | Hehe | 700 600 760 620 | #FFBA79 | rise | 1.2 | 1
stretch | A little stretch | 300 430 580 | #A5F4FF | rise | 0.55 | 1
poke | Boop! | 590 820 460 | #FFA8EA | burst | 1.4 | 1
upload | Making room | 380 510 700 | #70F5FF | rise | 1.3 | 1
download | Bringing it home | 760 560 430 | #8CB5FF | fall | 1.1 | 1
saving | Keeping it safe | 460 610 720 | #90FFCE | orbit | 0.8 | 1
paused | Take your time | 520 440 | #FFD798 | float | 0.2 | 0.45
stopped | Stopped | 440 330 | #FFA39F | float | 0.2 | 0.45
focus | In the zone | 360 490 | #74E9EF | orbit | 0.4 | 0.7
`;

const rows = TABLE.trim()
  .split('\n')
  .map((line) => {
    const [name, caption, notes, colour, flow, speed, strength] = line.split('|').map((cell) => cell.trim());
    return { name, caption, notes: notes.split(' ').map(Number), look: { colour, flow, speed: Number(speed), strength: Number(strength) } };
  });

let context: FakeAudioContext;
let engine: SoundEngine;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['performance'] });
  context = new FakeAudioContext();
  engine = createSoundEngine({ createContext: () => context as unknown as AudioContext, now: () => performance.now() });
  engine.setSoundSettings(true, 0.5);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the moods', () => {
  it('come in the gallery’s order', () => {
    expect([...MoodNames]).toEqual(rows.map((row) => row.name));
  });

  it.each(rows)('$name has its caption, its chime and its look', ({ name, caption, notes, look }) => {
    const mood = name as (typeof MoodNames)[number];
    expect(MoodCaptions[mood]).toBe(caption);
    expect(MoodChimes[mood]).toEqual(notes);
    const drawn = MoodLooks[mood];
    expect({ ...drawn, colour: `#${drawn.colour.toString(16).padStart(6, '0').toUpperCase()}` }).toEqual(look);

    // The chime as heard: each note and its octave, 70 ms after the one before.
    context.currentTime = 3;
    playMoodChime(mood, engine);
    const starts = context.voices().map(({ oscillator }) => [oscillator.frequency.automation[1][1], oscillator.startedAt]);
    expect(starts).toEqual(notes.flatMap((note, k) => [[note, 3 + 0.07 * k], [note * 2, 3 + 0.07 * k]]));
  });
});

describe('the mood chime', () => {
  it('swoops up to each note, settles under it and fades within 150 ms', () => {
    context.currentTime = 1;
    playMoodChime('surprised', engine);
    const [note, octave] = context.voices();
    expect(note.oscillator.type).toBe('sine');
    expect(note.oscillator.frequency.automation).toEqual([
      ['set', 420 * 0.76, 1],
      ['exponential', 420, 1.045],
      ['exponential', 420 * 0.89, 1.13],
    ]);
    expect(note.gain.gain.automation).toEqual([
      ['set', 0, 1],
      ['linear', 0.5 * 0.085, 1.018],
      ['exponential', 0.00001, 1.13],
    ]);
    expect(octave.gain.gain.automation[1][1]).toBeCloseTo(0.5 * 0.085 * 0.09, 12);
    expect(note.oscillator.stoppedAt).toBe(1.15);
    note.oscillator.onended?.();
    expect(note.oscillator.disconnected && note.gain.disconnected).toBe(true);
  });

  it.each([
    { apart: 0, chimes: 1 },
    { apart: 179, chimes: 1 },
    { apart: 180, chimes: 2 },
    { apart: 400, chimes: 2 },
  ])('plays $chimes chime(s) for two mood changes $apart ms apart', ({ apart, chimes }) => {
    playMoodChime('idle', engine);
    vi.advanceTimersByTime(apart);
    playMoodChime('success', engine);
    const firstNotes = context.voices().filter((_, index) => index % 2 === 0);
    expect(firstNotes.length).toBe(chimes === 1 ? 2 : 2 + 4);
  });

  it.each([
    { what: 'with sounds off', enabled: false, volume: 0.3 },
    { what: 'at volume 0', enabled: true, volume: 0 },
  ])('is silent $what', ({ enabled, volume }) => {
    engine.setSoundSettings(enabled, volume);
    playMoodChime('greeting', engine);
    expect(context.oscillators).toEqual([]);
  });

  it('leaves a text that is no mood silent', () => {
    playMoodChime('grumpy', engine);
    expect(context.oscillators).toEqual([]);
  });

  it('shares its throttle with no interface effect', () => {
    engine.playEffect('tap');
    playMoodChime('idle', engine);
    expect(context.oscillators.length).toBe(2 + 4);
  });
});
