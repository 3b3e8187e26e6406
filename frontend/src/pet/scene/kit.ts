import {
  BufferGeometry,
  CatmullRomCurve3,
  Mesh,
  SphereGeometry,
  TubeGeometry,
  Vector3,
  type Material,
} from 'three';
import { VARIANTS, type PetVariant } from './variants';

export type Triple = readonly [number, number, number];

/** Makes the shapes of one scene: blobs share one unit sphere, strokes are tubes along a curve. */
export class ShapeKit {
  readonly sphere: SphereGeometry;
  private readonly detail;

  constructor(variant: PetVariant) {
    this.detail = VARIANTS[variant];
    const segments = this.detail.sphereSegments;
    this.sphere = new SphereGeometry(1, segments, Math.floor(0.66 * segments));
  }

  blob(material: Material, position: Triple, scale: Triple | number, sphere: BufferGeometry = this.sphere): Mesh {
    const mesh = new Mesh(sphere, material);
    mesh.position.set(...position);
    if (typeof scale === 'number') mesh.scale.setScalar(scale);
    else mesh.scale.set(...scale);
    return mesh;
  }

  strokeGeometry(points: readonly Triple[], radius: number): TubeGeometry {
    const curve = new CatmullRomCurve3(
      points.map((point) => new Vector3(...point)),
      false,
      'centripetal',
      0.5,
    );
    return new TubeGeometry(curve, this.detail.tubeSegments, radius, this.detail.tubeRadial, false);
  }

  stroke(material: Material, points: readonly Triple[], radius: number): Mesh {
    return new Mesh(this.strokeGeometry(points, radius), material);
  }
}
