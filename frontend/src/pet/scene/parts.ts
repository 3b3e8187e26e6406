import {
  ConeGeometry,
  ExtrudeGeometry,
  Group,
  Mesh,
  PlaneGeometry,
  Shape,
  ShapeGeometry,
  SphereGeometry,
  TorusGeometry,
  BoxGeometry,
  type Object3D,
} from 'three';
import type { Holiday } from '../holiday';
import type { ShapeKit, Triple } from './kit';
import type { Materials } from './materials';

export const EYE_POSES = ['open', 'happy', 'sleep', 'flat', 'heart', 'spiral'] as const;
export type EyePose = (typeof EYE_POSES)[number];

const named = <T extends Object3D>(object: T, name: string): T => {
  object.name = name;
  return object;
};

const group = (name: string, position: Triple = [0, 0, 0], ...children: Object3D[]) => {
  const made = named(new Group(), name);
  made.position.set(...position);
  if (children.length > 0) made.add(...children);
  return made;
};

function heartOutline(bottom: number, side: Triple, top: Triple, notch: number): Shape {
  // A heart from its bottom point up one side to the notch and back down the other.
  const [sx, sy] = side;
  const [tx, ty] = top;
  const shape = new Shape();
  shape.moveTo(0, bottom);
  shape.bezierCurveTo(-sx, sy, -tx, ty, 0, notch);
  shape.bezierCurveTo(tx, ty, sx, sy, 0, bottom);
  return shape;
}

/** The six eye shapes, built once per scene and shared by both eyes. */
export function eyeGeometries(kit: ShapeKit) {
  const spiral: Triple[] = [];
  for (let k = 0; k < 64; k += 1) {
    const angle = (k / 63) * 4 * Math.PI;
    const distance = 0.006 + (k / 63) * 0.078;
    spiral.push([distance * Math.cos(angle), distance * Math.sin(angle), 0.025]);
  }
  return {
    happy: kit.strokeGeometry([[-0.078, -0.015, 0.025], [0, 0.045, 0.034], [0.078, -0.015, 0.025]], 0.014),
    sleep: kit.strokeGeometry([[-0.078, 0.017, 0.025], [0, -0.035, 0.034], [0.078, 0.017, 0.025]], 0.014),
    flat: kit.strokeGeometry([[-0.067, 0, 0.026], [0, -0.007, 0.029], [0.067, 0, 0.026]], 0.013),
    heart: new ExtrudeGeometry(heartOutline(-0.12, [0.21, 0.025, 0], [0.12, 0.2, 0], 0.1), {
      depth: 0.02,
      bevelEnabled: true,
      bevelSegments: 4,
      bevelSize: 0.009,
      bevelThickness: 0.007,
      steps: 1,
    }),
    spiral: kit.strokeGeometry(spiral, 0.01),
  };
}

export type EyeGeometries = ReturnType<typeof eyeGeometries>;

export function eye(kit: ShapeKit, materials: Materials, shapes: EyeGeometries, name: string, x: number) {
  const poses: Record<EyePose, Mesh> = {
    open: kit.blob(materials.ink, [0, 0, 0], [0.081, 0.13, 0.035]),
    happy: new Mesh(shapes.happy, materials.ink),
    sleep: new Mesh(shapes.sleep, materials.ink),
    flat: new Mesh(shapes.flat, materials.ink),
    heart: new Mesh(shapes.heart, materials.blush),
    spiral: new Mesh(shapes.spiral, materials.ink),
  };
  poses.heart.scale.setScalar(0.62);
  poses.heart.position.z = 0.015;
  const holder = group(name, [x, 0.015, 0.762]);
  for (const pose of EYE_POSES) holder.add(named(poses[pose], pose));
  return { group: holder, poses };
}

export function readingGlasses(kit: ShapeKit, materials: Materials) {
  const ring = new TorusGeometry(0.182, 0.019, 16, 64);
  const glasses = group(
    'reading-glasses',
    [0, 0, 0],
    kit.blob(materials.gold, [-0.34, 0.015, 0.861], 1, ring),
    kit.blob(materials.gold, [0.34, 0.015, 0.861], 1, ring),
    kit.stroke(materials.gold, [[-0.155, 0.047, 0.86], [0, 0.085, 0.87], [0.155, 0.047, 0.86]], 0.016),
  );
  for (const s of [-1, 1]) {
    glasses.add(kit.stroke(materials.gold, [[0.515 * s, 0.04, 0.85], [0.83 * s, 0.08, 0.57], [1.02 * s, 0.13, 0.12]], 0.014));
  }
  return glasses;
}

export function sunglasses(kit: ShapeKit, materials: Materials) {
  return group(
    'sunglasses',
    [0, 0, 0],
    kit.blob(materials.ink, [-0.34, 0.015, 0.85], [0.185, 0.12, 0.024]),
    kit.blob(materials.ink, [0.34, 0.015, 0.85], [0.185, 0.12, 0.024]),
    kit.stroke(materials.gold, [[-0.17, 0.045, 0.87], [0, 0.07, 0.88], [0.17, 0.045, 0.87]], 0.016),
  );
}

export function headphones(kit: ShapeKit, materials: Materials) {
  return group(
    'headphones',
    [0, 0, 0],
    kit.stroke(
      materials.violet,
      [[-1.1, 0.13, -0.1], [-0.88, 0.88, -0.4], [0, 1.22, -0.5], [0.88, 0.88, -0.4], [1.1, 0.13, -0.1]],
      0.033,
    ),
    kit.blob(materials.violet, [-1.1, 0.1, -0.06], [0.105, 0.21, 0.15]),
    kit.blob(materials.violet, [1.1, 0.1, -0.06], [0.105, 0.21, 0.15]),
  );
}

/**
 * The holiday's accessory. It gets geometries of its own, so that the group can be freed whole
 * when the holiday changes without touching the shapes the rest of the scene shares.
 */
export function holidayAccessory(kit: ShapeKit, materials: Materials, holiday: Holiday | string, segments: number): Group {
  const accessory = group('holiday');
  let sphere: SphereGeometry | undefined;
  const blob = (material: Materials['coat'], position: Triple, scale: Triple | number) => {
    sphere ??= new SphereGeometry(1, segments, Math.floor(0.66 * segments));
    return kit.blob(material, position, scale, sphere);
  };
  if (holiday === 'christmas' || holiday === 'halloween' || holiday === 'newyear') {
    const colour = holiday === 'christmas' ? materials.blush : holiday === 'halloween' ? materials.violet : materials.gold;
    const wide = holiday === 'halloween';
    const cone = new Mesh(new ConeGeometry(wide ? 0.44 : 0.33, 0.67, 64, 12), colour);
    cone.position.set(0, 1.27, -0.025);
    const brim = new Mesh(new TorusGeometry(wide ? 0.64 : 0.48, 0.045, 16, 64), holiday === 'christmas' ? materials.cream : colour);
    brim.rotation.x = Math.PI / 2;
    brim.position.set(0, 0.93, -0.025);
    brim.scale.y = 0.85;
    accessory.add(named(blob(colour, [0, 0.91, -0.025], [0.52, 0.16, 0.44]), 'hat'), cone, brim);
    if (holiday === 'christmas') accessory.add(blob(materials.cream, [0, 1.6, -0.025], 0.085));
  } else if (holiday === 'easter') {
    accessory.add(named(blob(materials.cream, [0, 0.89, -0.02], [0.44, 0.15, 0.34]), 'hat'));
    for (const s of [-1, 1]) {
      const ear = group('bunny-ear', [0.27 * s, 1.23, -0.03], blob(materials.coat, [0, 0, 0], [0.12, 0.39, 0.09]), blob(materials.blush, [0, 0.015, 0.1], [0.056, 0.275, 0.007]));
      ear.rotation.z = -0.13 * s;
      accessory.add(ear);
    }
  } else if (holiday === 'valentine') {
    const heart = group(
      'valentine-heart',
      [0.49, 0.64, 0.51],
      blob(materials.blush, [-0.09, 0, 0], [0.105, 0.083, 0.038]),
      blob(materials.blush, [0.09, 0, 0], [0.105, 0.083, 0.038]),
      blob(materials.blush, [0, 0, 0.02], [0.05, 0.05, 0.035]),
    );
    heart.rotation.z = -0.3;
    accessory.add(heart);
  }
  return accessory;
}

export function intakeSlot(kit: ShapeKit, materials: Materials) {
  const lid = named(kit.blob(materials.coat, [0, 0.025, -0.04], [0.36, 0.055, 0.12]), 'lid');
  const paper = group('paper', [0, 0, 0], new Mesh(new BoxGeometry(0.28, 0.37, 0.018), materials.cream));
  for (let k = 0; k < 3; k += 1) {
    const line = new Mesh(new BoxGeometry(0.17 - 0.025 * k, 0.014, 0.007), materials.violet);
    line.position.set(-0.008 * k, 0.065 - 0.055 * k, 0.013);
    paper.add(line);
  }
  const slot = group('intake-slot', [0, 0.78, 0.515], kit.blob(materials.ink, [0, 0, 0], [0.34, 0.06, 0.019]), lid, paper);
  return { slot, lid, paper };
}

export function statusScreen(kit: ShapeKit, materials: Materials) {
  const panel = named(kit.blob(materials.panel, [0, 0, 0], [0.21, 0.12, 0.037]), 'status-panel');
  const dots = [-0.095, 0, 0.095].map((x) => kit.blob(materials.glow, [x, 0, 0.042], [0.019, 0.019, 0.009]));
  const dotGroup = group('status-dots', [0, 0, 0], ...dots);
  const spinner = named(new Mesh(new TorusGeometry(0.061, 0.012, 10, 48, 1.55 * Math.PI), materials.glow), 'status-spinner');
  spinner.position.z = 0.043;
  const exclamation = group(
    'status-exclamation',
    [0, 0, 0],
    kit.stroke(materials.glow, [[0, -0.006, 0.045], [0, 0.065, 0.045]], 0.012),
    kit.blob(materials.glow, [0, -0.044, 0.045], [0.012, 0.012, 0.007]),
  );
  const halo = new Mesh(new PlaneGeometry(0.85, 0.65), materials.statusHalo);
  halo.position.z = -0.05;
  const screen = group('status-screen', [-1.02, 0.88, 0.6], panel, dotGroup, spinner, exclamation, halo);
  screen.scale.setScalar(1.5);
  return { screen, panel, dots, dotGroup, spinner, exclamation };
}

export function sleepMarks(kit: ShapeKit, materials: Materials) {
  const z = kit.strokeGeometry([[-0.04, 0.04, 0], [0.04, 0.04, 0], [-0.04, -0.04, 0], [0.04, -0.04, 0]], 0.011);
  const marks = group('sleep-marks');
  for (let k = 0; k < 3; k += 1) {
    const mark = new Mesh(z, materials.glow);
    mark.position.set(0.68 + 0.15 * k, 0.87 + 0.17 * k, 0.2);
    mark.scale.setScalar(1 - 0.18 * k);
    marks.add(mark);
  }
  return marks;
}

/** The two flat particle shapes: an eight-pointed sparkle and a heart. */
export function particleShapes() {
  const sparkle = new Shape();
  for (let k = 0; k < 8; k += 1) {
    const angle = (k * Math.PI) / 4;
    const distance = k % 2 === 0 ? 0.063 : 0.017;
    if (k === 0) sparkle.moveTo(distance * Math.cos(angle), distance * Math.sin(angle));
    else sparkle.lineTo(distance * Math.cos(angle), distance * Math.sin(angle));
  }
  sparkle.closePath();
  return {
    sparkle: new ShapeGeometry(sparkle),
    heart: new ShapeGeometry(heartOutline(-0.06, [0.11, 0.015, 0], [0.06, 0.1, 0], 0.05)),
  };
}

export function flatPlane(name: string, width: number, height: number, material: Materials['halo']) {
  return named(new Mesh(new PlaneGeometry(width, height), material), name);
}

export { group, named };
