import { Box3, Color, Mesh, Vector3, type BufferGeometry, type Material, type Object3D } from 'three';
import { describe, expect, it } from 'vitest';
import { MoodLooks } from '../../src/pet/scene/looks';
import { buildPetScene, type PetState } from '../../src/pet/scene/index';

// The scene graph alone: no renderer and no WebGL, so these run in the page's test environment.
const base: PetState = { mood: 'idle', typing: false, holiday: 'none', dark: false, reducedMotion: false, gazeX: 0, gazeY: 0 };

function setUp(variant: 'main' | 'thumbnail' = 'thumbnail') {
  const pet = buildPetScene(variant);
  const find = (name: string) => {
    const found = pet.scene.getObjectByName(name);
    if (!found) throw new Error(`No ${name} in the scene.`);
    return found;
  };
  // Visible only when it and every ancestor are.
  const shown = (object: Object3D) => {
    for (let at: Object3D | null = object; at; at = at.parent) if (!at.visible) return false;
    return true;
  };
  const visiblePoses = (eye: string) => find(eye).children.filter(shown).map((shape) => shape.name);
  const particles = () => find('emotional-particles').children;
  return { pet, find, shown, visiblePoses, particles };
}

const colourOf = (mood: keyof typeof MoodLooks) => new Color(MoodLooks[mood].colour);

describe('the pet scene', () => {
  it('shows wink as the left eye open and the right eye a happy arch', () => {
    const { pet, visiblePoses } = setUp();
    const frame = pet.update({ ...base, mood: 'wink' }, 1);
    expect(frame.poses).toEqual(['open', 'happy']);
    expect(visiblePoses('eye-left')).toEqual(['open']);
    expect(visiblePoses('eye-right')).toEqual(['happy']);
    expect(frame.matte).toBe(true);
  });

  it.each([
    ['success', ['happy', 'happy']],
    ['sleeping', ['sleep', 'sleep']],
    ['sad', ['flat', 'flat']],
    ['love', ['heart', 'heart']],
    ['dizzy', ['spiral', 'spiral']],
    ['thinking', ['open', 'open']],
  ] as const)('shows %s with the eyes %j', (mood, poses) => {
    const { pet } = setUp();
    expect(pet.update({ ...base, mood }, 1).poses).toEqual(poses);
  });

  it('blinks now and then, and clamps the gaze it returns', () => {
    const { pet } = setUp();
    expect(pet.update({ ...base, mood: 'love', gazeX: 3, gazeY: -2 }, 4.6)).toMatchObject({ poses: ['flat', 'flat'], gaze: [1, -1] });
  });

  it('stands still in its settled pose with reduced motion, while colours and props follow the mood', () => {
    const { pet, find, particles } = setUp();
    const still = { ...base, mood: 'greeting', reducedMotion: true };
    const pose = (time: number) => {
      pet.update(still, time);
      const body = find('pet');
      return [body.position.y, body.rotation.z, body.scale.y, find('arm-right').position.y, find('emotional-halo').scale.x];
    };
    const first = pose(0.3);
    expect(pose(4.56)).toEqual(first);
    expect(pose(17.2)).toEqual(first);
    // The greeting's wave and bounce are over: the arm hangs and the body does not bob.
    expect(first[3]).toBeCloseTo(-0.42, 9);
    expect(first[0]).toBeCloseTo(0, 9);
    expect(pet.update(still, 4.56).poses).toEqual(['open', 'open']);
    expect(particles().every((particle) => !particle.visible)).toBe(true);

    pet.update({ ...still, mood: 'listening' }, 2);
    expect(find('headphones').visible).toBe(true);
    const halo = (find('emotional-halo') as Mesh).material as Material & { color: Color };
    expect(halo.color.equals(colourOf('listening'))).toBe(true);
  });

  it('while typing looks like working whatever the mood: arms type and the screen shows its dots', () => {
    const { pet, find, shown } = setUp();
    pet.update({ ...base, mood: 'love', typing: true }, 2);
    const halo = (find('emotional-halo') as Mesh).material as Material & { color: Color };
    expect(halo.color.equals(colourOf('working'))).toBe(true);
    expect(shown(find('status-screen'))).toBe(true);
    expect(shown(find('status-dots'))).toBe(true);
    expect(shown(find('status-spinner'))).toBe(false);
    expect(shown(find('status-exclamation'))).toBe(false);
    expect(find('arm-left').position.z).toBeCloseTo(0.3, 9);
    expect(find('arm-right').position.z).toBeCloseTo(0.3, 9);
  });

  it('for a hovering file hides the hat and the status screen, opens the slot and raises the arms', () => {
    const { pet, find, shown } = setUp();
    pet.update({ ...base, mood: 'working', holiday: 'christmas', typing: true, intake: 'hover' }, 2);
    expect(shown(find('holiday'))).toBe(false);
    expect(shown(find('status-screen'))).toBe(false);
    expect(shown(find('intake-slot'))).toBe(true);
    expect(find('arm-left').position.y).toBeCloseTo(0.12, 9);
    expect(find('arm-right').position.y).toBeCloseTo(0.12, 9);
    expect(find('lid').rotation.x).toBeCloseTo(-0.85, 9);
    // Still no tuft under the hidden hat: the plain body stands in.
    expect(shown(find('body'))).toBe(true);
    expect(shown(find('paper'))).toBe(false);
  });

  it('drops the paper into the slot while receiving, then bursts in the success look once accepted', () => {
    const { pet, find, shown, particles } = setUp();
    pet.update({ ...base, intake: 'receiving', age: 0.2 }, 5);
    expect(shown(find('paper'))).toBe(true);
    pet.update({ ...base, intake: 'receiving', age: 0.76 }, 5);
    expect(shown(find('paper'))).toBe(false);

    const frame = pet.update({ ...base, mood: 'reading', intake: 'accepted', age: 0.4 }, 5);
    expect(frame.poses).toEqual(['happy', 'happy']);
    expect(shown(find('intake-slot'))).toBe(false);
    expect(shown(find('reading-glasses'))).toBe(false);
    const halo = (find('emotional-halo') as Mesh).material as Material & { color: Color };
    expect(halo.color.equals(colourOf('success'))).toBe(true);
    // The burst spreads the particles out from the middle, the first ones furthest.
    const [first, last] = [particles()[0], particles().at(-1)!];
    expect(first.position.x).toBeCloseTo(0.3 + 1.22 * 0.4, 6);
    expect(first.position.length()).toBeGreaterThan(last.position.length());
  });

  it.each([
    ['christmas', 'hat', false],
    ['halloween', 'hat', false],
    ['newyear', 'hat', false],
    ['easter', 'bunny-ear', false],
    ['valentine', 'valentine-heart', true],
    ['none', null, true],
    ['midsummer', null, true],
  ] as const)('holiday %s wears %s and keeps the tuft: %s', (holiday, accessory, tuft) => {
    const { pet, find, shown } = setUp();
    pet.update({ ...base, holiday }, 1);
    expect(shown(find('tufted-body'))).toBe(tuft);
    expect(shown(find('body'))).toBe(!tuft);
    if (accessory) expect(shown(find(accessory))).toBe(true);
    else expect(find('holiday').children).toEqual([]);
  });

  it('frees the old accessory when the holiday changes, and everything on dispose', () => {
    const { pet, find } = setUp();
    pet.update({ ...base, holiday: 'christmas' }, 1);
    const freed = new Set<BufferGeometry>();
    const watch = (root: Object3D) => {
      const geometries = new Set<BufferGeometry>();
      root.traverse((object) => {
        if (object instanceof Mesh) geometries.add(object.geometry);
      });
      for (const geometry of geometries) geometry.addEventListener('dispose', () => freed.add(geometry));
      return geometries;
    };
    const hat = watch(find('holiday'));
    pet.update({ ...base, holiday: 'easter' }, 1);
    expect([...hat].every((geometry) => freed.has(geometry))).toBe(true);

    const geometries = watch(pet.scene);
    const materials = new Set<Material>();
    pet.scene.traverse((object) => {
      if (object instanceof Mesh) materials.add(object.material as Material);
    });
    const freedMaterials = new Set<Material>();
    for (const material of materials) material.addEventListener('dispose', () => freedMaterials.add(material));
    pet.dispose();
    expect([...geometries].filter((geometry) => !freed.has(geometry))).toEqual([]);
    expect([...materials].filter((material) => !freedMaterials.has(material))).toEqual([]);
  });

  it('gives every scene its own copy of the tufted body, a closed egg with the tuft above its top', () => {
    const one = setUp('main');
    const two = setUp('main');
    const mesh = (of: typeof one) => of.find('tufted-body').children[0] as Mesh;
    const [a, b] = [mesh(one).geometry, mesh(two).geometry];
    // Compared by identity: a matcher would print the whole geometry.
    expect(a === b).toBe(false);
    const [pa, pb] = [a.getAttribute('position').array, b.getAttribute('position').array];
    expect(pa === pb).toBe(false);
    expect(pa.length === pb.length && pa.every((value, i) => value === pb[i])).toBe(true);

    const box = new Box3().setFromBufferAttribute(a.getAttribute('position') as never);
    // The plain egg reaches y 0.99; the tuft rises above it, the cool bottom stays at the egg's.
    expect(box.max.y).toBeGreaterThan(1.25);
    expect(box.min.y).toBeCloseTo(-0.99, 1);
    expect(box.max.z).toBeCloseTo(0.79, 1);
    // Normals point outward from the body's middle almost everywhere.
    const position = a.getAttribute('position');
    const normal = a.getAttribute('normal');
    let outward = 0;
    const p = new Vector3();
    const q = new Vector3();
    for (let i = 0; i < position.count; i += 1) {
      p.fromBufferAttribute(position, i);
      q.fromBufferAttribute(normal, i);
      if (p.dot(q) > 0) outward += 1;
    }
    expect(outward / position.count).toBeGreaterThan(0.95);

    one.pet.dispose();
    // The other scene's copy is untouched by the first one's dispose.
    expect(mesh(two).geometry.getAttribute('position').count).toBeGreaterThan(1000);
  });
});
