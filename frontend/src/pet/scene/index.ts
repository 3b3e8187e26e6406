export { buildPetScene } from './build';
export type { IntakePhase, PetFrame, PetScene, PetState } from './state';
export type { PetVariant } from './variants';
