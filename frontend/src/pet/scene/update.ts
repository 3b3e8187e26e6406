import { Color, type Group, type Mesh } from 'three';
import { lookOf } from './looks';
import type { Materials } from './materials';
import { EYE_POSES, type EyePose, type intakeSlot, type particleShapes, type statusScreen } from './parts';
import type { PetFrame, PetState } from './state';

/** The parts of one scene that `updatePet` moves, shows and colours. */
export interface PetParts {
  materials: Materials;
  pet: Group;
  plainBody: Mesh;
  tuftedBody: Group;
  arms: Mesh[];
  face: Group;
  eyes: { group: Group; poses: Record<EyePose, Mesh> }[];
  props: { reading: Group; sunglasses: Group; headphones: Group };
  intake: ReturnType<typeof intakeSlot>;
  status: ReturnType<typeof statusScreen>;
  marks: Group;
  holiday: { group: Group; value: string };
  rebuildHoliday: (value: string) => void;
  particles: Mesh[];
  particleGeometry: ReturnType<typeof particleShapes>;
  halo: Mesh;
  shadow: Mesh;
  scratch: { colour: Color; base: Color };
}

const WHITE = new Color(0xffffff);
const clampUnit = (value: number) => Math.min(1, Math.max(-1, value));
const HATS = new Set(['christmas', 'halloween', 'newyear', 'easter']);
const SPRINGY = new Set(['greeting', 'success', 'wake', 'excited']);
const HAPPY_EYES = new Set(['success', 'proud', 'dance', 'laugh', 'reassure', 'excited']);
const SLEEPY_EYES = new Set(['sleeping', 'yawn', 'shy']);
const FLAT_EYES = new Set(['sad', 'error', 'rate_limit', 'budget', 'paused', 'stopped']);
const SCREEN_MOODS = new Set(['working', 'thinking', 'searching', 'reading', 'approval', 'question', 'error', 'upload', 'download', 'saving']);
const DOT_MOODS = new Set(['working', 'thinking', 'reading']);
const SPINNER_MOODS = new Set(['searching', 'upload', 'download', 'saving']);
const ALERT_MOODS = new Set(['approval', 'question', 'error']);

function eyePose(mood: string, index: number, blinking: boolean): EyePose {
  if (blinking) return 'flat';
  if (mood === 'wink') return index === 1 ? 'happy' : 'open';
  if (HAPPY_EYES.has(mood)) return 'happy';
  if (SLEEPY_EYES.has(mood)) return 'sleep';
  if (FLAT_EYES.has(mood)) return 'flat';
  if (mood === 'love') return 'heart';
  if (mood === 'dizzy') return 'spiral';
  return 'open';
}

interface Motion {
  bob: number;
  roll: number;
  sx: number;
  sy: number;
}

function bodyMotion(mood: string, n: number, r: number): Motion {
  const j = Math.exp(-4 * r) * Math.sin(19 * r);
  const m: Motion = { bob: 0.03 * Math.sin(2.1 * n), roll: 0.018 * Math.sin(1.2 * n), sx: 1, sy: 1 + 0.009 * Math.sin(2.1 * n) };
  if (SPRINGY.has(mood) && r < 1.2) {
    m.bob += 0.65 * Math.max(0, j);
    m.sy += 0.18 * j;
    m.sx -= 0.1 * j;
  }
  switch (mood) {
    case 'dance':
      m.bob += 0.15 * Math.abs(Math.sin(8 * n));
      m.roll += 0.15 * Math.sin(8 * n);
      m.sy += 0.045 * Math.sin(16 * n);
      break;
    case 'laugh':
      m.bob += 0.045 * Math.abs(Math.sin(14 * n));
      m.sy += 0.025 * Math.sin(14 * n);
      break;
    case 'poke':
      m.sx += 0.35 * j;
      m.sy -= 0.32 * j;
      break;
    case 'love':
      m.roll += 0.09 * Math.sin(5.2 * r);
      m.bob += 0.055 * Math.abs(Math.sin(4 * r));
      m.sy += 0.022 * Math.sin(8 * r);
      break;
    case 'dizzy': {
      const e = Math.min(4 * r, 1) * Math.exp(-1.2 * Math.max(0, r - 0.8));
      m.roll += 0.15 * Math.sin(10 * r) * e;
      m.bob += 0.045 * Math.sin(7 * r) * e;
      break;
    }
    case 'stretch':
      m.sy = 1.1 + 0.035 * Math.sin(3 * n);
      m.sx = 0.94;
      break;
    case 'sleeping':
      m.roll = -0.09;
      m.sy = 1 + 0.016 * Math.sin(1.4 * n);
      m.bob -= 0.08;
      break;
    case 'thinking':
    case 'curious':
      m.roll += 0.09;
      break;
    case 'shy':
      m.roll += 0.07;
      break;
    case 'sad':
      m.roll -= 0.06;
      break;
  }
  return m;
}

function placeArms(parts: PetParts, mood: string, state: PetState, n: number, r: number, raised: boolean) {
  parts.arms.forEach((arm, a) => {
    const s = a === 0 ? -1 : 1;
    let x = 1.22 * s;
    let y = -0.42;
    let z = 0.1;
    let roll = 0.1 * s;
    if (mood === 'greeting' && s === 1 && r < 2.2) {
      y = 0.2;
      roll = -0.5 + 0.42 * Math.sin(18 * n);
    }
    if (mood === 'dance' || mood === 'excited') {
      y = 0.03 + 0.12 * Math.sin(8 * n + a * Math.PI);
      roll = -0.6 * s;
    }
    if (mood === 'thinking' && s === 1) {
      [x, y, z, roll] = [0.9, -0.3, 0.72, -0.45];
    }
    if (mood === 'love') {
      [x, y, z, roll] = [0.64 * s, -0.55, 0.7, -0.4 * s];
    }
    if (mood === 'working' || state.typing) {
      y = -0.31 + 0.055 * Math.sin(13 * n + a * Math.PI);
      z = 0.3;
    }
    if (raised) {
      y = 0.12;
      x = 1.22 * s;
      roll = -0.6 * s;
    }
    arm.position.set(x, y, z);
    arm.rotation.set(0, 0, roll);
  });
}

function placeParticles(parts: PetParts, mood: string, state: PetState, n: number, r: number) {
  const look = lookOf(state.typing ? 'working' : mood);
  const burst = look.flow === 'burst' || state.intake === 'accepted';
  const hearts = mood === 'love' || mood === 'shy';
  const shape = hearts ? parts.particleGeometry.heart : parts.particleGeometry.sparkle;
  parts.particles.forEach((particle, k) => {
    particle.visible = !state.reducedMotion;
    particle.geometry = shape;
    const q = (((0.23 * n * look.speed + 0.618034 * k) % 1) + 1) % 1;
    const l = 2.399 * k + 0.5 * n * look.speed;
    let x = Math.cos(l) * (1.23 + 0.13 * (k % 3));
    let y = 0.2 + 1.15 * Math.sin(l);
    let f = (0.45 + 0.55 * Math.sin(q * Math.PI)) * look.strength;
    switch (look.flow) {
      case 'rise':
      case 'fall':
        x = (k % 2 === 1 ? 1 : -1) * (1.12 + 0.13 * (k % 4)) + 0.09 * Math.sin(n + k);
        y = look.flow === 'rise' ? -0.8 + 2.35 * q : -0.8 + 2.35 * (1 - q);
        f *= Math.sin(q * Math.PI);
        break;
      case 'float':
        y += 0.08 * Math.sin(n * look.speed + k);
        f *= 0.6;
        break;
      case 'pulse':
        x *= 1 + 0.06 * Math.sin(2 * n * look.speed);
        f *= 0.6 + 0.2 * Math.sin(2 * n + k);
        break;
      default:
        break;
    }
    if (burst && r < 1.65) {
      const t = r - 0.012 * k;
      if (t <= 0) particle.visible = false;
      const rho = 0.3 + 1.22 * Math.max(0, t);
      x = Math.cos(2.399 * k) * rho;
      y = 0.13 + Math.sin(2.399 * k) * rho + 0.22 * t;
      f = Math.max(0, 1 - t / 1.65);
    }
    particle.position.set(x, y, -0.85);
    particle.rotation.set(0, 0, hearts ? 0.12 * Math.sin(n + k) : l);
    particle.scale.setScalar(f);
  });
}

/** Turns the state into the picture: transforms, visibility and colours only. */
export function updatePet(parts: PetParts, state: PetState, time: number): PetFrame {
  const { materials: mat, scratch } = parts;
  // 1. Clocks: reduced motion stands still in the settled pose.
  const n = state.reducedMotion ? 0 : time;
  const r = state.reducedMotion ? 9 : (state.age ?? time);
  // 2. The mood and its look.
  const mood = state.intake === 'accepted' ? 'success' : state.mood;
  const look = lookOf(state.typing ? 'working' : mood);
  const c = scratch.colour.setHex(look.colour);
  const gx = clampUnit(state.gazeX);
  const gy = clampUnit(state.gazeY);
  // 3. The holiday's accessory.
  if (state.holiday !== parts.holiday.value) parts.rebuildHoliday(state.holiday);
  // 4. Coat.
  const coat = scratch.base.setHex(state.dark ? 0x232733 : 0xffedd7).lerp(c, state.dark ? 0.012 : 0.055);
  mat.coat.color.copy(coat);
  mat.body.color.copy(coat);
  // 5. Emissive tint.
  const tint = look.strength * (state.dark ? 0.022 : 0.065);
  for (const material of [mat.coat, mat.body, mat.gold, mat.blush, mat.violet, mat.cream]) {
    material.emissive.copy(c);
    material.emissiveIntensity = tint;
  }
  // 6. Halo, glow, particles and ink.
  mat.halo.color.copy(c);
  mat.halo.opacity = look.strength * (state.dark ? 0.3 : 0.26);
  parts.halo.scale.setScalar(1 + 0.025 * Math.sin(1.6 * n));
  mat.statusHalo.color.copy(c);
  mat.statusHalo.opacity = 0.5;
  mat.glow.color.copy(c).lerp(WHITE, 0.28);
  mat.glow.emissive.copy(c);
  mat.particles.color.copy(c);
  mat.ink.color.setHex(state.dark ? 0xe9e3d8 : 0x292321);
  // 7. Body motion.
  const motion = bodyMotion(mood, n, r);
  parts.pet.position.y = motion.bob;
  parts.pet.rotation.set(-0.1 * gy, 0.22 * gx, motion.roll);
  parts.pet.scale.set(motion.sx, motion.sy, 1);
  parts.face.position.set(0.048 * gx, 0.038 * gy, 0);
  // 8, 9. Blink and eye shapes.
  const phase = n % 4.7;
  const blinking = !state.reducedMotion && phase > 4.5 && phase < 4.63;
  const poses = parts.eyes.map((one, index) => {
    const pose = eyePose(mood, index, blinking);
    for (const name of EYE_POSES) one.poses[name].visible = name === pose;
    const openHeight = mood === 'surprised' ? 0.13 * 1.2 : mood === 'focus' ? 0.13 * 0.77 : 0.13;
    one.poses.open.scale.y = openHeight;
    one.poses.flat.rotation.z = mood === 'sad' ? (index === 0 ? 0.15 : -0.15) : 0;
    return pose;
  }) as [EyePose, EyePose];
  // 10. Props.
  const slotOpen = state.intake === 'hover' || state.intake === 'receiving';
  parts.props.reading.visible = (mood === 'focus' || mood === 'reading') && !slotOpen;
  parts.props.sunglasses.visible = mood === 'proud';
  parts.props.headphones.visible = mood === 'listening';
  // 11. Arms.
  placeArms(parts, mood, state, n, r, slotOpen);
  // 12. Intake.
  const { slot, lid, paper } = parts.intake;
  slot.visible = slotOpen;
  parts.holiday.group.visible = !slotOpen;
  parts.tuftedBody.visible = !slotOpen && !HATS.has(state.holiday);
  parts.plainBody.visible = !parts.tuftedBody.visible;
  if (slotOpen) {
    parts.pet.rotation.set(-0.1, 0.08 * gx, 0);
    lid.position.set(0, 0.15, -0.14);
    lid.rotation.set(-0.85, 0, 0);
  } else {
    lid.position.set(0, 0.025, -0.04);
    lid.rotation.set(0, 0, 0);
  }
  const p = Math.min(1, Math.max(0, r / 0.78));
  paper.visible = state.intake === 'receiving' && p < 0.96;
  paper.position.set(0, 0.65 - 0.72 * p, 0.04);
  paper.rotation.set(0, 0, 0.15 * Math.sin(p * Math.PI));
  paper.scale.setScalar(1 - 0.68 * p);
  // 13. Status screen.
  const status = parts.status;
  status.screen.visible = !slotOpen && (state.typing || SCREEN_MOODS.has(mood));
  status.screen.position.y = 0.88 + 0.025 * Math.sin(3 * n);
  mat.panel.color.setHex(0x242b40);
  mat.panel.emissive.copy(c);
  mat.panel.emissiveIntensity = 0.09;
  status.dotGroup.visible = state.typing || DOT_MOODS.has(mood);
  status.dots.forEach((dot, k) => {
    dot.position.y = 0.016 * Math.sin(7 * n - 0.8 * k);
  });
  status.spinner.visible = !state.typing && SPINNER_MOODS.has(mood);
  status.spinner.rotation.z = 3 * n;
  status.exclamation.visible = !state.typing && ALERT_MOODS.has(mood);
  status.panel.scale.x = status.spinner.visible || status.exclamation.visible ? 0.12 : 0.21;
  // 14. Sleep marks.
  parts.marks.visible = mood === 'sleeping';
  parts.marks.position.y = 0.04 * Math.sin(1.7 * n);
  // 15. Particles.
  placeParticles(parts, mood, state, n, r);
  // 16. Shadow.
  parts.shadow.scale.setScalar(1 - 0.2 * motion.bob);
  // 17.
  const worn = parts.holiday.group.visible && parts.holiday.group.children.length > 0;
  return { poses, gaze: [gx, gy], matte: true, accessory: worn ? parts.holiday.value : 'none' };
}
