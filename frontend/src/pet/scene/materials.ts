import { Color, MeshBasicMaterial, MeshLambertMaterial, type Texture } from 'three';

const lambert = (colour: number) => new MeshLambertMaterial({ color: colour, emissive: 0x000000 });

/** Every material of one scene. */
export function createMaterials(halo: Texture, shadow: Texture) {
  const coat = lambert(0xffedd7);
  const body = coat.clone();
  body.vertexColors = true;
  const glow = new MeshLambertMaterial({ color: 0xb9ffff, emissive: new Color(0xb9ffff), emissiveIntensity: 0.9 });
  const haloMaterial = new MeshBasicMaterial({ map: halo, transparent: true, depthWrite: false, opacity: 0.2 });
  return {
    coat,
    body,
    ink: lambert(0x24201f),
    blush: lambert(0xdd92a1),
    gold: lambert(0xc5a36d),
    violet: lambert(0x766098),
    cream: lambert(0xf4e9d8),
    glow,
    panel: lambert(0x242b40),
    particles: new MeshBasicMaterial({ color: 0xffffff, transparent: true, opacity: 0.9, toneMapped: false, depthWrite: false }),
    halo: haloMaterial,
    statusHalo: haloMaterial.clone(),
    shadow: new MeshBasicMaterial({ map: shadow, transparent: true, depthWrite: false }),
  };
}

export type Materials = ReturnType<typeof createMaterials>;
