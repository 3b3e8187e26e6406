import { lazy, Suspense, useEffect, useState } from 'react';
import { firstViewWhole } from '../lib/rendered';
import { BrandInitial } from './BrandInitial';
import { petOff } from './page-flag';
import type { PetCanvasProps } from './props';
import { loadRenderKind } from './render-kind';

// The 3D library and the scene are a chunk of their own, fetched when the first pet is shown; the
// pet is drawn once the shell has told how the page's WebGL is drawn.
const PetCanvas = lazy(() => Promise.all([import('./PetCanvas'), loadRenderKind()]).then(([chunk]) => chunk));

function Placeholder() {
  return (
    <div className="dorv-canvas" aria-hidden="true">
      <BrandInitial />
    </div>
  );
}

/** A pet, with the brand initial in its place while its chunk loads. */
export function Pet(props: PetCanvasProps) {
  // The first view is rendered ahead of time and hydrated; the pet joins it once that view is drawn
  // whole, so that fetching, compiling and building the pet never holds the view's frames back.
  const [running, setRunning] = useState(false);
  useEffect(() => {
    let mounted = true;
    void firstViewWhole().then(() => mounted && setRunning(true));
    return () => {
      mounted = false;
    };
  }, []);
  if (!running || petOff()) return <Placeholder />;
  return (
    <Suspense fallback={<Placeholder />}>
      <PetCanvas {...props} />
    </Suspense>
  );
}
