import { lazy, Suspense, useEffect, useState } from 'react';
import { BrandInitial } from './BrandInitial';
import { petOff } from './page-flag';
import type { PetCanvasProps } from './props';

// The 3D library and the scene are a chunk of their own, fetched when the first pet is shown.
const PetCanvas = lazy(() => import('./PetCanvas'));

function Placeholder() {
  return (
    <div className="dorv-canvas" aria-hidden="true">
      <BrandInitial />
    </div>
  );
}

/** A pet, with the brand initial in its place while its chunk loads. */
export function Pet(props: PetCanvasProps) {
  // The first view is rendered ahead of time and hydrated; the pet joins it once the page runs.
  const [running, setRunning] = useState(false);
  useEffect(() => setRunning(true), []);
  if (!running || petOff()) return <Placeholder />;
  return (
    <Suspense fallback={<Placeholder />}>
      <PetCanvas {...props} />
    </Suspense>
  );
}
