import { lazy, Suspense, useState } from 'react';
import { usePetSettings } from '../state/pet-settings';
import { MoodNames } from '../pet/mood-names';
import { petOff } from '../pet/page-flag';
import { useCompanion } from './context';
import { MoodTiles } from './MoodTiles';
import { findMoods } from './search';
import './mood-world.css';

const MoodGallery = lazy(() => import('./MoodGallery').then((module) => ({ default: module.MoodGallery })));

// The search text is kept while the page lives, across visits to the screen.
let keptSearch = '';

/** "Dorv’s world": every mood the companion has, to look at and to pick. */
export function MoodWorld() {
  const { mood, choose } = useCompanion();
  const { dark, reducedMotion } = usePetSettings();
  const [search, setSearch] = useState(keptSearch);
  const moods = findMoods(search);
  return (
    <section className="mood-world">
      <p className="eyebrow">SAME DORV. A LITTLE CELEBRATION.</p>
      <h1>
        A world of
        <br />
        <em>little feelings.</em>
      </h1>
      <p className="fine">Curious, sleepy, a little mischievous. Always unmistakably Dorv.</p>
      <div className="section-heading">
        <h2>Meet every mood</h2>
        <span className="fine">{MoodNames.length} motion states</span>
      </div>
      <input
        className="search"
        type="search"
        placeholder="Find a feeling…"
        aria-label="Search moods"
        value={search}
        onChange={(event) => {
          keptSearch = event.currentTarget.value;
          setSearch(keptSearch);
        }}
      />
      {petOff() ? (
        <MoodTiles moods={moods} selected={mood} onSelect={choose} />
      ) : (
        <Suspense fallback={<p className="fine">Loading Dorv’s moods…</p>}>
          <MoodGallery moods={moods} selected={mood} dark={dark} reducedMotion={reducedMotion} onSelect={choose} />
        </Suspense>
      )}
    </section>
  );
}
