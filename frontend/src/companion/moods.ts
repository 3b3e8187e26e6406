import { MoodNames, type Mood } from '../pet/mood-names';

/** Each mood's caption, the line under the companion, and the notes (Hz) of its chime. */
const MOODS: Readonly<Record<Mood, readonly [caption: string, chime: readonly number[]]>> = {
  idle: ['Just here', [410, 455]],
  greeting: ['Hello, you', [480, 680, 820]],
  thinking: ['Connecting the dots', [390, 440, 405]],
  working: ['On it', [510, 590]],
  searching: ['Looking closer', [420, 570, 490]],
  listening: ['All ears', [540, 610]],
  speaking: ['A little thought', [580, 470, 620]],
  reading: ['Reading carefully', [450, 500, 540]],
  approval: ['Your call', [510, 660, 610]],
  question: ['One little question', [390, 520, 720]],
  success: ['We did it', [520, 660, 820, 980]],
  proud: ['A tiny proud moment', [480, 720, 760]],
  error: ['Let’s try another way', [430, 330, 300]],
  offline: ['Waiting for a connection', [370, 280]],
  rate_limit: ['Taking a short breath', [500, 450, 390]],
  budget: ['Time to check the budget', [430, 370, 340]],
  sleeping: ['Dreaming softly', [320, 270]],
  yawn: ['A sleepy moment', [330, 490, 300]],
  wake: ['Ready again', [300, 470, 650]],
  surprised: ['Oh!', [420, 850]],
  love: ['A little love', [560, 700, 650]],
  wink: ['Got you', [620, 880, 570]],
  dance: ['Happy little dance', [490, 650, 550, 780]],
  dizzy: ['A little dizzy', [650, 400, 610, 360]],
  shy: ['Feeling shy', [470, 560, 420]],
  curious: ['What’s over there?', [400, 550, 680]],
  excited: ['Can’t wait', [530, 790, 940]],
  sad: ['A quiet moment', [430, 350, 270]],
  reassure: ['We’ll figure it out', [400, 490, 530]],
  laugh: ['Hehe', [700, 600, 760, 620]],
  stretch: ['A little stretch', [300, 430, 580]],
  poke: ['Boop!', [590, 820, 460]],
  upload: ['Making room', [380, 510, 700]],
  download: ['Bringing it home', [760, 560, 430]],
  saving: ['Keeping it safe', [460, 610, 720]],
  paused: ['Take your time', [520, 440]],
  stopped: ['Stopped', [440, 330]],
  focus: ['In the zone', [360, 490]],
};

const eachMood = <T>(pick: (entry: (typeof MOODS)[Mood]) => T) =>
  Object.fromEntries(MoodNames.map((mood) => [mood, pick(MOODS[mood])])) as Readonly<Record<Mood, T>>;

/** The line under the companion for each mood. */
export const MoodCaptions = eachMood(([caption]) => caption);

/** The notes (Hz) of each mood's chime, played one after another. */
export const MoodChimes = eachMood(([, chime]) => chime);

/** A mood as the user reads it: its name with spaces for underscores. */
export function shownMoodName(mood: string): string {
  return mood.replaceAll('_', ' ');
}

/** Whether a text names one of the companion's moods. */
export function isMood(value: string): value is Mood {
  return (MoodNames as readonly string[]).includes(value);
}
