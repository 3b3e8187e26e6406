import { holidayForDate } from './holiday';
import { gazeForRect, trackPointer, watchPointer, type Gaze } from './pointer';
import type { PetCanvasProps } from './props';
import { framePacer } from './frame-pacer';
import { IdleLoop, KEPT_FRAMES } from './idle-loop';
import { petsHeld, watchPetHolds } from './page-hold';
import { canvasPictures } from './pictures';
import { renderKind } from './render-kind';
import { coatName, createPetRenderer, gazeText, releaseRenderer } from './renderer';
import { buildPetScene } from './scene/index';
import { pageSeen, watchPageSeen } from './window-seen';

// A press starts a person's action; the click (also a keyboard's or an assistive tool's) carries it.
const ACTIONS = ['pointerdown', 'click', 'keydown'] as const;
const MAX_STEP_S = 0.05;
// The drawn gaze has reached its target when it is this close: a still pet then stops drawing.
const GAZE_SETTLED = 0.002;
// How often a still pet checks whether the date's holiday changed.
const HOLIDAY_CHECK_MS = 60_000;
// Less of the pet in view than this (the dock folded into its strip, a pet scrolled away) is
// not worth drawing.
const SHOWN_RATIO = 0.5;

// What the idle pet's pictures are of, in the order of its look's parts.
const LOOK_PARTS = ['mood', 'holiday', 'coat', 'gaze', 'gaze target', 'width', 'height'] as const;
const SWITCHES_KEPT = 12;

const resolveHoliday = (holiday: string) => (holiday === 'auto' ? holidayForDate(new Date()) : holiday);

/**
 * Starts drawing a pet into the container and returns the function that stops it and releases
 * everything. Frames are drawn only while the pet can be seen, at most every 16 ms, and with
 * reduced motion at most every 100 ms and only when the picture can change. Where the CPU draws the
 * page's WebGL, the pet is drawn without multisampling and, while nothing happens to it, at a lower
 * frame rate, and it holds its frame for a moment while the page answers a click or a key elsewhere
 * (frame-pacer.ts); there an idle pet that nothing happens to plays one breath from pictures
 * (idle-loop.ts).
 */
export function startPet(container: HTMLElement, props: () => PetCanvasProps): { stop: () => void; changed: () => void } {
  const canvas = document.createElement('canvas');
  const kind = renderKind();
  const renderer = createPetRenderer(canvas, 1.75, kind === 'hardware');
  if (!renderer) {
    container.dataset.renderError = 'true';
    return { stop: () => {}, changed: () => {} };
  }
  canvas.addEventListener('webglcontextlost', () => {
    if (!stopped) container.dataset.contextLost = 'true';
  });
  container.appendChild(canvas);
  const pet = buildPetScene('main');

  let stopped = false;
  let clock = 0;
  let origin = 0;
  let key = '';
  let gaze: [number, number] = [0, 0];
  let sized = false;
  let shown = false;
  let drawnHoliday = '';
  let frames = 0;
  let release: (() => void) | undefined;
  const loop = new IdleLoop(() => canvasPictures(container, canvas, KEPT_FRAMES));
  // The last switches between the live pet and its pictures, each with its cause, for whoever
  // measures what the pet costs (`data-loop-log`).
  const switches: string[] = [];
  let lastParts: string[] = [];
  const note = (from: string, to: string, cause: string) => {
    switches.push(`${Math.round(performance.now())} ${from}>${to}${cause ? ` ${cause}` : ''}`);
    if (switches.length > SWITCHES_KEPT) switches.shift();
    container.dataset.loopLog = switches.join('; ');
  };

  // The pointer is followed only while the pet can be seen: asking the back-end where it is costs
  // the program a round trip every 80 ms, which a folded or scrolled-away pet has no use for.
  const follow = () => {
    const wanted = sized && shown && !stopped;
    if (wanted && !release) release = trackPointer();
    if (wanted || !release) return;
    release();
    release = undefined;
  };

  const pacer = framePacer({
    kind,
    reducedMotion: () => props().reducedMotion,
    busy: () => (props().typing ?? false) || (props().intake ?? 'idle') !== 'idle',
    canDraw: () => !stopped && sized && shown && pageSeen(),
    pageHeld: petsHeld,
    draw,
  });
  let stirredBy = '';
  const stir = (by: string) => {
    stirredBy = by;
    pacer.stir();
  };
  const changed = () => stir('its properties');

  function draw(_now: number, since: number | undefined, quiet: boolean): boolean {
    const current = props();
    const dt = since === undefined ? 0 : Math.min(since / 1000, MAX_STEP_S);
    const intake = current.intake ?? 'idle';
    const nextKey = `${current.mood}:${intake}:${current.reactionKey ?? 0}`;
    const target = gazeForRect(container.getBoundingClientRect());
    const holiday = resolveHoliday(current.holiday);
    const settled = Math.abs(target[0] - gaze[0]) <= GAZE_SETTLED && Math.abs(target[1] - gaze[1]) <= GAZE_SETTLED;
    // Played from pictures: the idle pet, on the idle budget, its eyes at rest; the pictures are of
    // this look, at this size.
    const still =
      quiet &&
      settled &&
      nextKey === key &&
      current.mood === 'idle' &&
      intake === 'idle' &&
      !(current.typing ?? false) &&
      !current.reducedMotion;
    const parts = [nextKey, holiday, current.dark, gazeText(gaze), gazeText(target), canvas.width, canvas.height];
    const look = still ? parts.join(':') : null;
    const before = loop.phase;
    clock = loop.frame(look, clock, dt, (at) => render(current, at, dt, nextKey, target, holiday));
    if (loop.phase !== before) {
      let cause = '';
      if (loop.phase === 'live') {
        const why = [
          [current.mood !== 'idle' || nextKey !== lastParts[0], 'mood'],
          [intake !== 'idle', 'intake'],
          [current.typing ?? false, 'typing'],
          [current.reducedMotion, 'reduced motion'],
          [!quiet, `stirred by ${stirredBy}`],
          [!settled, 'gaze'],
        ] as const;
        cause = why.find(([yes]) => yes)?.[1] ?? LOOK_PARTS.find((_, i) => String(parts[i]) !== lastParts[i]) ?? '';
      }
      note(before, loop.phase, cause);
    }
    if (still) lastParts = parts.map(String);
    const data = container.dataset;
    data.loop = loop.phase;
    data.loopAt = String(loop.at);
    frames += 1;
    data.frames = String(frames);
    return !current.reducedMotion || !settled;
  }

  // The live frame at the clock `at`, the gaze moved on by `dt`.
  function render(current: PetCanvasProps, at: number, dt: number, nextKey: string, target: Gaze, holiday: string) {
    if (nextKey !== key) {
      key = nextKey;
      origin = at;
    }
    const follow = 1 - Math.exp(-13 * dt);
    gaze = [gaze[0] + (target[0] - gaze[0]) * follow, gaze[1] + (target[1] - gaze[1]) * follow];
    drawnHoliday = holiday;
    const intake = current.intake ?? 'idle';
    const result = pet.update(
      {
        mood: current.mood,
        typing: current.typing ?? false,
        intake,
        holiday,
        dark: current.dark,
        reducedMotion: current.reducedMotion,
        gazeX: gaze[0],
        gazeY: gaze[1],
        age: at - origin,
      },
      at,
    );
    const data = container.dataset;
    data.mood = current.mood;
    data.reactionKey = String(current.reactionKey ?? 0);
    data.coat = coatName(current.dark);
    data.eyePoses = result.poses.join(',');
    data.gaze = gazeText(result.gaze);
    data.accessory = result.accessory;
    data.material = 'diffuse-only';
    data.intake = intake;
    renderer!.render(pet.scene, pet.camera);
  }

  const resize = new ResizeObserver(() => {
    const width = container.clientWidth;
    const height = container.clientHeight;
    sized = width > 0 && height > 0;
    follow();
    if (!sized) return;
    renderer.setSize(width, height, false);
    // Pictures of another size are no use.
    const before = loop.phase;
    clock = loop.release() ?? clock;
    if (before !== 'live') note(before, 'live', 'size');
    pet.camera.aspect = width / height;
    pet.camera.updateProjectionMatrix();
    pacer.request();
  });
  resize.observe(container);
  const view = new IntersectionObserver(
    ([entry]) => {
      shown = entry.isIntersecting && entry.intersectionRatio >= SHOWN_RATIO;
      // A pet coming back into view takes up its clock where it was left, without a jump.
      if (shown) pacer.restart();
      follow();
      pacer.request();
    },
    { threshold: [0, SHOWN_RATIO, 1] },
  );
  view.observe(container);
  // A moving pointer turns the eyes: a still pet wakes for it, an idle one draws at the full rate.
  const unwatch = watchPointer(() => stir('the pointer'));
  const holidayCheck = window.setInterval(() => {
    if (props().reducedMotion && resolveHoliday(props().holiday) !== drawnHoliday) pacer.request();
  }, HOLIDAY_CHECK_MS);
  // Seen again (the window back from another workspace), the pet takes up its clock where it was.
  const seen = () => {
    container.dataset.seen = String(pageSeen());
    return pageSeen();
  };
  seen();
  const unwatchSeen = watchPageSeen(() => {
    if (!seen()) return;
    pacer.restart();
    pacer.request();
  });
  // A click elsewhere on the page, or a key (a letter typed, a request sent), is the page's to answer
  // first: the web view hands the page one key at a time, and on the software renderer each of the
  // pet's frames would come before the next key. So there the pet acts out typing in its pauses.
  const onAction = (event: Event) => {
    if (event.target instanceof Node && container.contains(event.target)) return;
    pacer.hold();
  };
  for (const kind of ACTIONS) window.addEventListener(kind, onAction, { capture: true, passive: true });
  const unwatchHolds = watchPetHolds(() => pacer.hold());

  return {
    changed,
    stop: () => {
      if (stopped) return;
      stopped = true;
      pacer.stop();
      window.clearInterval(holidayCheck);
      unwatchSeen();
      for (const kind of ACTIONS) window.removeEventListener(kind, onAction, { capture: true });
      unwatchHolds();
      resize.disconnect();
      view.disconnect();
      unwatch();
      follow();
      loop.release();
      pet.dispose();
      releaseRenderer(renderer);
      canvas.remove();
    },
  };
}
