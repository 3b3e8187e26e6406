import { Volume2, VolumeX } from 'lucide-react';
import { useFirstViewValue } from '../lib/first-view-value';
import { useSettings } from '../state/contexts';
import { DEFAULT_SETTINGS } from '../state/settings';
import { useCompanion } from './context';
import { isMood, MoodCaptions } from './moods';
import './companion.css';

// The companion column's own pieces around the pet: the pill with the sound switch, the stage's
// decorations, the caption, the quick moods and the way into Dorv's world.

export function CompanionTop() {
  const { settings, changeSettings } = useSettings();
  const sound = useFirstViewValue(settings.sound, DEFAULT_SETTINGS.sound);
  return (
    <div className="companion-top">
      <p className="pill">
        <span className="status-dot" aria-hidden="true" />
        RIGHT HERE WITH YOU
      </p>
      <button type="button" className="icon-button" aria-label="Toggle sound" onClick={() => changeSettings({ sound: !settings.sound })}>
        {sound ? <Volume2 size={16} aria-hidden="true" /> : <VolumeX size={16} aria-hidden="true" />}
      </button>
    </div>
  );
}

/** The rings and stars around the pet; the glow behind it is the stage's own. */
export function StageDecorations() {
  return (
    <>
      <span className="orbit orbit-one" aria-hidden="true" />
      <span className="orbit orbit-two" aria-hidden="true" />
      <span className="stage-star star-one" aria-hidden="true">
        ✧
      </span>
      <span className="stage-star star-two" aria-hidden="true">
        ✦
      </span>
    </>
  );
}

export const BUSY_LINE = 'Working on your request. You can stop any time.';
export const IDLE_LINE = 'A tiny companion. A little less on your plate.';

export function CompanionCaption({ busy }: { busy: boolean }) {
  // The first view's caption is this user's first mood already (the entry script put it there).
  const { shown: mood } = useCompanion();
  return (
    <div className="companion-caption">
      <p className="eyebrow">DORV</p>
      <h2>{isMood(mood) ? MoodCaptions[mood] : ''}</h2>
      <p>{busy ? BUSY_LINE : IDLE_LINE}</p>
    </div>
  );
}

const QUICK_MOODS = [
  { mood: 'greeting', glyph: '✧' },
  { mood: 'thinking', glyph: '···' },
  { mood: 'love', glyph: '♡' },
  { mood: 'sleeping', glyph: '☾' },
] as const;

export function QuickMoods() {
  const { mood: current, choose } = useCompanion();
  return (
    <div className="quick-emotions">
      {QUICK_MOODS.map((quick) => (
        <button
          key={quick.mood}
          type="button"
          aria-label={quick.mood}
          className={quick.mood === current ? 'chosen' : undefined}
          onClick={() => choose(quick.mood)}
        >
          {quick.glyph}
        </button>
      ))}
    </div>
  );
}

export function ExploreWorld({ open }: { open: () => void }) {
  return (
    <button type="button" className="text-button" onClick={open}>
      Explore Dorv’s world
    </button>
  );
}
