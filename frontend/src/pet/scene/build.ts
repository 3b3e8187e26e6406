import {
  Color,
  DirectionalLight,
  HemisphereLight,
  Mesh,
  PerspectiveCamera,
  Scene,
  type BufferGeometry,
  type Object3D,
} from 'three';
import type { PetScene } from './state';
import { plainBodyGeometry, tuftedBodyGeometry } from './body';
import { ShapeKit } from './kit';
import { createMaterials } from './materials';
import {
  eye,
  eyeGeometries,
  flatPlane,
  group,
  headphones,
  holidayAccessory,
  intakeSlot,
  named,
  particleShapes,
  readingGlasses,
  sleepMarks,
  statusScreen,
  sunglasses,
} from './parts';
import { haloTexture, shadowTexture } from './textures';
import { updatePet, type PetParts } from './update';
import { VARIANTS, type PetVariant } from './variants';

function addLights(scene: Scene) {
  scene.add(new HemisphereLight(0xfff6e8, 0xadbfc3, 1));
  const lights: [number, number, [number, number, number]][] = [
    [0xffedd5, 2.8, [-3, 4, 5]],
    [0xd7e6ff, 0.65, [4, 1, 2]],
    [0xfff4e5, 0.75, [-1, 3, -2]],
  ];
  for (const [colour, intensity, position] of lights) {
    const light = new DirectionalLight(colour, intensity);
    light.position.set(...position);
    scene.add(light);
  }
}

/** Builds the pet's scene for a variant; the owner sets the camera's aspect and renders it. */
export function buildPetScene(variant: PetVariant = 'main'): PetScene {
  const detail = VARIANTS[variant];
  const kit = new ShapeKit(variant);
  const textures = { halo: haloTexture(), shadow: shadowTexture() };
  const materials = createMaterials(textures.halo, textures.shadow);

  const camera = new PerspectiveCamera(32, 1, 0.1, 30);
  camera.position.set(0, 0.25, 6.6);
  camera.lookAt(0, 0.2, 0);

  const scene = new Scene();
  addLights(scene);

  const plainBody = named(new Mesh(plainBodyGeometry(variant), materials.body), 'body');
  const tuftedBody = group('tufted-body', [0, 0, 0], new Mesh(tuftedBodyGeometry(variant, materials.body), materials.body));
  const arms = [-1, 1].map((s, a) => named(kit.blob(materials.coat, [1.12 * s, -0.42, 0.1], [0.16, 0.205, 0.145]), a === 0 ? 'arm-left' : 'arm-right'));

  const shapes = eyeGeometries(kit);
  const eyes = [eye(kit, materials, shapes, 'eye-left', -0.34), eye(kit, materials, shapes, 'eye-right', 0.34)];
  const props = {
    reading: readingGlasses(kit, materials),
    sunglasses: sunglasses(kit, materials),
    headphones: headphones(kit, materials),
  };
  const face = group('face', [0, 0, 0], ...eyes.map((one) => one.group), props.reading, props.sunglasses);
  const intake = intakeSlot(kit, materials);
  const status = statusScreen(kit, materials);
  const marks = sleepMarks(kit, materials);
  const pet = group('pet', [0, 0, 0], plainBody, tuftedBody, ...arms, face, props.headphones, intake.slot, status.screen, marks);
  const holiday = { group: holidayAccessory(kit, materials, 'none', detail.sphereSegments), value: 'none' };
  pet.add(holiday.group);

  const particleGeometry = particleShapes();
  const particles = Array.from({ length: detail.particles }, () => new Mesh(particleGeometry.sparkle, materials.particles));
  const particleGroup = group('emotional-particles', [0, 0, 0], ...particles);
  const halo = flatPlane('emotional-halo', 3.9, 3.6, materials.halo);
  halo.position.set(0, 0.15, -1.05);
  const shadow = flatPlane('shadow', 3.1, 0.82, materials.shadow);
  shadow.rotation.x = -Math.PI / 2;
  shadow.position.set(0, -1.14, 0);
  scene.add(pet, particleGroup, halo, shadow);

  const rebuildHoliday = (value: string) => {
    pet.remove(holiday.group);
    freeGeometries(holiday.group);
    holiday.group = holidayAccessory(kit, materials, value, detail.sphereSegments);
    holiday.value = value;
    pet.add(holiday.group);
  };

  const parts: PetParts = {
    materials,
    pet,
    plainBody,
    tuftedBody,
    arms,
    face,
    eyes,
    props,
    intake,
    status,
    marks,
    holiday,
    rebuildHoliday,
    particles,
    particleGeometry,
    halo,
    shadow,
    scratch: { colour: new Color(), base: new Color() },
  };

  return {
    camera,
    scene,
    update: (state, time) => updatePet(parts, state, time),
    dispose: () => {
      freeGeometries(scene);
      kit.sphere.dispose();
      for (const geometry of Object.values(shapes)) geometry.dispose();
      particleGeometry.sparkle.dispose();
      particleGeometry.heart.dispose();
      for (const material of Object.values(materials)) material.dispose();
      textures.halo.dispose();
      textures.shadow.dispose();
    },
  };
}

/** Frees every geometry under the object (shared ones too: dispose may be called more than once). */
function freeGeometries(root: Object3D) {
  const seen = new Set<BufferGeometry>();
  root.traverse((object) => {
    if (object instanceof Mesh) seen.add(object.geometry as BufferGeometry);
  });
  for (const geometry of seen) geometry.dispose();
}
