// Short synthesised interface sounds on the page's one audio context.
export { EFFECTS, type EffectName } from './effects';
export { DEFAULT_VOLUME, MAX_VOLUME, createSoundEngine, effectiveVolume, sounds, type SoundEngine } from './engine';
export { installInterfaceSounds } from './listeners';
