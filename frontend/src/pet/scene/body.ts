import { BufferAttribute, BufferGeometry, CatmullRomCurve3, Color, SphereGeometry, Vector3, type Material } from 'three';
import { MarchingCubes } from 'three/examples/jsm/objects/MarchingCubes.js';
import { VARIANTS, type PetVariant } from './variants';

// The body's outline: an egg, wider at the bottom, flattened front to back.
const widthAt = (y: number) => 1.03 - 0.26 * y;

/** The plain body: a sphere pressed into the egg outline. */
export function plainBodyGeometry(variant: PetVariant): BufferGeometry {
  const segments = VARIANTS[variant].sphereSegments;
  const geometry = new SphereGeometry(1, segments, Math.floor(0.75 * segments));
  const position = geometry.getAttribute('position');
  for (let i = 0; i < position.count; i += 1) {
    const x = position.getX(i);
    const y = position.getY(i);
    const z = position.getZ(i);
    position.setXYZ(i, x * widthAt(y), 0.99 * y, 0.79 * z);
  }
  geometry.computeVertexNormals();
  paintBody(geometry);
  return geometry;
}

const WHITE = new Color(0xffffff);
const COOL = new Color(0xc5d9c9);
const CHEEK = new Color(0xf4b39b);

const cheek = (x: number, y: number, c: number) => Math.exp(-((x - c) ** 2 / 0.023 + (y + 0.11) ** 2 / 0.02));

/** A cool tint toward the bottom and two blush cheeks, as vertex colours. */
export function paintBody(geometry: BufferGeometry): void {
  const position = geometry.getAttribute('position');
  const colours = new Float32Array(position.count * 3);
  const colour = new Color();
  for (let i = 0; i < position.count; i += 1) {
    const x = position.getX(i);
    const y = position.getY(i);
    const z = position.getZ(i);
    colour.copy(WHITE).lerp(COOL, Math.max(0, (-y - 0.38) * 0.58));
    if (z > 0.3) colour.lerp(CHEEK, Math.min(0.67, 0.64 * (cheek(x, y, -0.53) + cheek(x, y, 0.53))));
    colours[i * 3] = colour.r;
    colours[i * 3 + 1] = colour.g;
    colours[i * 3 + 2] = colour.b;
  }
  geometry.setAttribute('color', new BufferAttribute(colours, 3));
}

const TUFT_PATH = [
  new Vector3(0.1, 0.65, -0.09),
  new Vector3(0.04, 0.97, -0.035),
  new Vector3(-0.15, 1.17, 0.09),
  new Vector3(-0.38, 1.02, 0.33),
  new Vector3(-0.55, 0.85, 0.43),
];
const TUFT_POINTS = 20;
const BLEND = 0.14;
const EXTENT = 1.7;

interface Capsules {
  // Per segment: start (x, y, z), direction (x, y, z), squared length, start radius, radius change.
  data: Float64Array;
  count: number;
  low: Vector3;
  high: Vector3;
  widest: number;
}

function tuftCapsules(): Capsules {
  const curve = new CatmullRomCurve3(TUFT_PATH, false, 'centripetal', 0.5);
  const points = curve.getSpacedPoints(TUFT_POINTS - 1);
  const radii = points.map((_point, k) => 0.31 * (1 - 0.83 * (k / (TUFT_POINTS - 1)) ** 2.5));
  const count = TUFT_POINTS - 1;
  const data = new Float64Array(count * 9);
  const low = new Vector3(Infinity, Infinity, Infinity);
  const high = new Vector3(-Infinity, -Infinity, -Infinity);
  for (let k = 0; k < count; k += 1) {
    const a = points[k];
    const b = points[k + 1];
    const d = b.clone().sub(a);
    data.set([a.x, a.y, a.z, d.x, d.y, d.z, Math.max(d.lengthSq(), 1e-12), radii[k], radii[k + 1] - radii[k]], k * 9);
    low.min(a).min(b);
    high.max(a).max(b);
  }
  return { data, count, low, high, widest: radii[0] };
}

function tuftDistance(capsules: Capsules, x: number, y: number, z: number): number {
  const { data } = capsules;
  let best = Infinity;
  for (let k = 0; k < capsules.count; k += 1) {
    const o = k * 9;
    const px = x - data[o];
    const py = y - data[o + 1];
    const pz = z - data[o + 2];
    const t = Math.min(1, Math.max(0, (px * data[o + 3] + py * data[o + 4] + pz * data[o + 5]) / data[o + 6]));
    const qx = px - t * data[o + 3];
    const qy = py - t * data[o + 4];
    const qz = pz - t * data[o + 5];
    const distance = Math.sqrt(qx * qx + qy * qy + qz * qz) - (data[o + 7] + t * data[o + 8]);
    if (distance < best) best = distance;
  }
  return best;
}

// How far the point is at least from the tuft: its distance to the tuft's box less the widest radius.
function tuftLowerBound(capsules: Capsules, x: number, y: number, z: number): number {
  const dx = Math.max(capsules.low.x - x, 0, x - capsules.high.x);
  const dy = Math.max(capsules.low.y - y, 0, y - capsules.high.y);
  const dz = Math.max(capsules.low.z - z, 0, z - capsules.high.z);
  return Math.sqrt(dx * dx + dy * dy + dz * dz) - capsules.widest;
}

/** The signed distance of the tufted body (negative inside), at a point in scene units. */
export function tuftedDistance(capsules: Capsules, x: number, y: number, z: number): number {
  const w = widthAt(Math.min(1, Math.max(-1, y / 0.99)));
  const body = (Math.sqrt((x / w) ** 2 + (y / 0.99) ** 2 + (z / 0.79) ** 2) - 1) * 0.75;
  if (y <= 0.34) return body;
  // Far from the tuft the smooth union is the body alone; the capsules need not be measured.
  if (tuftLowerBound(capsules, x, y, z) >= body + BLEND) return body;
  const tuft = tuftDistance(capsules, x, y, z);
  const h = Math.max(BLEND - Math.abs(body - tuft), 0) / BLEND;
  return Math.min(body, tuft) - h * h * BLEND * 0.25;
}

function extractTuftedBody(variant: PetVariant, material: Material): BufferGeometry {
  const { fieldResolution: n, polygonBudget } = VARIANTS[variant];
  const capsules = tuftCapsules();
  const cubes = new MarchingCubes(n, material, false, false, polygonBudget);
  cubes.isolation = 0;
  const at = (i: number) => ((i / n) * 2 - 1) * EXTENT;
  let index = 0;
  for (let k = 0; k < n; k += 1) {
    const z = at(k);
    for (let j = 0; j < n; j += 1) {
      const y = at(j);
      for (let i = 0; i < n; i += 1) cubes.field[index++] = -tuftedDistance(capsules, at(i), y, z);
    }
  }
  cubes.update();
  const vertices = Math.min(cubes.count, polygonBudget * 3);
  const positions = cubes.positionArray.slice(0, vertices * 3);
  const normals = cubes.normalArray.slice(0, vertices * 3);
  cubes.geometry.dispose();
  for (let i = 0; i < positions.length; i += 1) positions[i] *= EXTENT;
  const geometry = new BufferGeometry();
  geometry.setAttribute('position', new BufferAttribute(positions, 3));
  geometry.setAttribute('normal', new BufferAttribute(normals, 3));
  geometry.normalizeNormals();
  paintBody(geometry);
  geometry.computeBoundingSphere();
  return geometry;
}

// The field is costly (hundreds of milliseconds for the large pet), so it is evaluated once per
// variant for the page's life and every scene takes a copy.
const tufted = new Map<PetVariant, BufferGeometry>();

/** A copy of the tufted body's geometry for the variant, extracting it the first time. */
export function tuftedBodyGeometry(variant: PetVariant, material: Material): BufferGeometry {
  let geometry = tufted.get(variant);
  if (!geometry) {
    geometry = extractTuftedBody(variant, material);
    tufted.set(variant, geometry);
  }
  return geometry.clone();
}

export { tuftCapsules };
