// The idle pet played from pictures where the CPU draws the page's WebGL. While nothing happens to
// it, the idle pet only breathes: one breath is drawn live once, each frame kept as a picture, and
// then played again and again in a 2D canvas, which the web view puts on screen for a fraction of
// what a WebGL frame costs it. Anything that changes the picture (a mood, a reaction, the pointer
// turning the eyes, a file held over the pet, a new size) brings the live pet back at once, from the
// breath's phase the pictures had reached, and the pictures are let go.

/** One breath: the body's bob, in the scene's clock (its sine runs at 2.1 rad/s). */
export const BREATH_S = (2 * Math.PI) / 2.1;
/** Pictures of one breath: the scene's clock moves by about the live idle frame's step between them. */
export const LOOP_FRAMES = 60;
export const LOOP_STEP_S = BREATH_S / LOOP_FRAMES;
// The rest of the scene (the slow roll, the halo, the particles' drift) does not come back with the
// breath: the last pictures of the loop fade into the first ones, so the loop shows no seam.
export const BLEND_FRAMES = 8;
export const KEPT_FRAMES = LOOP_FRAMES + BLEND_FRAMES;

/** Where the pictures are kept and how they are put on screen. */
export interface Pictures {
  /** Copies what the live renderer has just drawn into the slot. */
  keep: (slot: number) => void;
  /** Shows the slot in place of the live canvas, the other slot laid over it with that weight. */
  show: (slot: number, over?: { slot: number; weight: number }) => void;
  /** The live canvas on screen again, and every picture let go. */
  release: () => void;
}

export type LoopPhase = 'live' | 'capturing' | 'playing';

/**
 * Which frame the pet shows next. `frame` is called for every frame the pet draws, with the look the
 * pictures would be taken of (null when the pet is not to be played from pictures now), the clock
 * before the frame, the step the live clock would advance by, and the live drawing; it answers the
 * clock after the frame.
 */
export class IdleLoop {
  phase: LoopPhase = 'live';
  /** The position in the loop last shown: 0 … KEPT_FRAMES − 1. */
  at = 0;
  private look = '';
  private start = 0;
  private pictures: Pictures | null = null;
  // A look for which pictures could not be had is not asked again.
  private refused = '';

  constructor(private readonly take: () => Pictures | null) {}

  frame(look: string | null, clock: number, step: number, render: (clock: number) => void): number {
    if (this.phase !== 'live' && look !== this.look) {
      // The live frame goes on from the phase the pictures showed.
      clock = this.phaseClock();
      this.release();
    }
    if (look === null || look === this.refused) {
      render(clock + step);
      return clock + step;
    }
    if (this.phase === 'live') {
      this.pictures = this.take();
      if (!this.pictures) {
        this.refused = look;
        render(clock + step);
        return clock + step;
      }
      this.look = look;
      this.start = clock + step;
      this.phase = 'capturing';
      this.at = 0;
      return this.capture(render);
    }
    if (this.phase === 'capturing') {
      this.at += 1;
      return this.capture(render);
    }
    this.at = this.at + 1 === KEPT_FRAMES ? BLEND_FRAMES : this.at + 1;
    this.show();
    return clock;
  }

  /**
   * Lets the pictures go (a new size, the pet stopped); the next frame is drawn live. Answers the
   * clock of the picture that was shown, for the live pet to go on from, when one was.
   */
  release(): number | undefined {
    const shown = this.phase === 'live' ? undefined : this.phaseClock();
    this.pictures?.release();
    this.pictures = null;
    this.phase = 'live';
    this.look = '';
    this.at = 0;
    return shown;
  }

  private capture(render: (clock: number) => void): number {
    const clock = this.start + this.at * LOOP_STEP_S;
    render(clock);
    this.pictures!.keep(this.at);
    // The first breath is the live canvas itself; the pictures take over where the fade begins.
    if (this.at >= LOOP_FRAMES) this.show();
    if (this.at === KEPT_FRAMES - 1) this.phase = 'playing';
    return clock;
  }

  private show() {
    if (this.at < LOOP_FRAMES) {
      this.pictures!.show(this.at);
      return;
    }
    const weight = (this.at - LOOP_FRAMES + 1) / (BLEND_FRAMES + 1);
    this.pictures!.show(this.at, { slot: this.at - LOOP_FRAMES, weight });
  }

  // The clock of the picture shown: in the fade, of whichever of the two shows more.
  private phaseClock(): number {
    let at = this.at;
    if (at >= LOOP_FRAMES && (at - LOOP_FRAMES + 1) / (BLEND_FRAMES + 1) > 0.5) at -= LOOP_FRAMES;
    return this.start + at * LOOP_STEP_S;
  }
}
