import { createContext, useContext, type MouseEvent } from 'react';
import type { Policy, Slot } from '../shell/types';
import type { TabId } from './navigation';
import type { UiSettings } from './settings';

// The small contexts the screens read the shell's shared state through.

export interface SettingsValue {
  settings: UiSettings;
  changeSettings: (change: Partial<UiSettings>) => void;
}

export interface ConnectionsValue {
  connections: Slot[];
  policy: Policy;
}

export interface NoticesValue {
  notice: string;
  dismissNotice: () => void;
  showNotice: (text: string) => void;
  bubble: string;
}

/** The frame around the screens: the mode, the tab, the two layouts and the window. */
export interface ShellValue {
  native: boolean;
  tab: TabId;
  selectTab: (tab: TabId) => void;
  collapse: () => void;
  openFullMenu: () => void;
  startDrag: (event: MouseEvent<HTMLElement>) => void;
  updateAvailable: boolean;
  openUpdate: () => void;
  chooseFile: () => void;
}

export function required<T>(name: string) {
  const context = createContext<T | null>(null);
  const use = (): T => {
    const value = useContext(context);
    if (value === null) throw new Error(`${name} is read outside its provider.`);
    return value;
  };
  return [context, use] as const;
}

export const [SettingsContext, useSettings] = required<SettingsValue>('The settings');
export const [ConnectionsContext, useConnectionList] = required<ConnectionsValue>('The connection list');
export const [NoticesContext, useNotices] = required<NoticesValue>('The notices');
export const [ShellContext, useShell] = required<ShellValue>('The shell');
