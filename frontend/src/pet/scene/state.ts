import type { PerspectiveCamera, Scene } from 'three';
import type { Holiday } from '../holiday';
import type { EyePose } from './parts';

export type IntakePhase = 'idle' | 'hover' | 'receiving' | 'accepted';

/** What the picture is drawn from, frame by frame. */
export interface PetState {
  mood: string;
  typing: boolean;
  intake?: IntakePhase;
  holiday: Holiday | string;
  dark: boolean;
  reducedMotion: boolean;
  gazeX: number;
  gazeY: number;
  /** Seconds since the mood, the intake phase or the reaction last changed. */
  age?: number;
}

export interface PetFrame {
  poses: [EyePose, EyePose];
  gaze: [number, number];
  matte: true;
  /** The holiday whose hat or trinket the pet wears, `none` when it wears none. */
  accessory: string;
}

export interface PetScene {
  camera: PerspectiveCamera;
  scene: Scene;
  update: (state: PetState, time: number) => PetFrame;
  dispose: () => void;
}
