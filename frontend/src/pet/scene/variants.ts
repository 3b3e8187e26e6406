/** The large pet, or the small one of the gallery's tiles. */
export type PetVariant = 'main' | 'thumbnail';

export interface VariantDetail {
  sphereSegments: number;
  tubeSegments: number;
  tubeRadial: number;
  fieldResolution: number;
  polygonBudget: number;
  particles: number;
}

export const VARIANTS: Record<PetVariant, VariantDetail> = {
  main: { sphereSegments: 96, tubeSegments: 64, tubeRadial: 16, fieldResolution: 88, polygonBudget: 65_000, particles: 26 },
  thumbnail: { sphereSegments: 40, tubeSegments: 28, tubeRadial: 8, fieldResolution: 44, polygonBudget: 22_000, particles: 12 },
};
