import { useSettings } from './contexts';

/** What every pet takes from the settings: the holiday, the motion, and the dark coat for Porcelain. */
export function usePetSettings() {
  const { settings } = useSettings();
  return { holiday: settings.holiday, reducedMotion: settings.reducedMotion, dark: settings.theme === 'white' };
}
