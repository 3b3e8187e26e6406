import { useEffect, useRef } from 'react';
import { installInterfaceSounds, sounds } from '../sound/index';
import {
  appRelease,
  autostartGet,
  getRoutingPolicy,
  onProgress,
  onRoute,
  onStopped,
  stopShortcutAvailable,
} from '../shell/commands';
import { isNative, type Unlisten } from '../shell/core';
import type { Policy } from '../shell/types';
import { routeLine } from '../request/machine';
import type { Requests } from '../request/useRequest';
import type { UiSettings } from '../state/settings';
import { saveWelcomed } from '../state/stored-state';
import { tellShellTheLook } from './shell-look';

export const SHORTCUT_OCCUPIED = 'The global stop shortcut is occupied by another app. Use Dorv’s Stop button.';
export const CONNECTIONS_FAILED = 'Could not load connections.';
const WELCOME_MS = 2600;

/** What the start-up reads and where its answers go. */
export interface StartupLinks {
  settings: UiSettings;
  welcomed: boolean;
  /** Whether the user did something the welcome should not talk over. */
  engaged: () => boolean;
  endWelcome: () => void;
  setUpdateAvailable: (available: boolean) => void;
  setAutostart: (enabled: boolean | undefined) => void;
  setPolicy: (policy: Policy) => void;
  /** Asks the connection list's owner for the list; a refusal is reported here. */
  refreshConnections: () => Promise<unknown>;
  showNotice: (text: string) => void;
  /** Where the back-end's route, stop and progress events go. */
  requests: Pick<Requests, 'route' | 'stopped' | 'progress'>;
}

/** Ends a subscription whose registration may still be in flight when the page lets go of it. */
export function keepUntil(registration: Promise<Unlisten>, cleanups: (() => void)[]): void {
  let unlisten: Unlisten | undefined;
  let ended = false;
  registration.then(
    (done) => (ended ? done() : (unlisten = done)),
    () => {
      // A refused registration leaves nothing to end.
    },
  );
  cleanups.push(() => {
    ended = true;
    unlisten?.();
  });
}

const ignore = () => {};

/** The shell's start-up, in order, once the first render is on screen; listeners live as long as the page. */
export function useStartup(links: StartupLinks): void {
  const live = useRef(links);
  live.current = links;
  useEffect(() => {
    const cleanups: (() => void)[] = [];
    const at = () => live.current;
    sounds.setSoundSettings(at().settings.sound, at().settings.soundVolume);
    cleanups.push(installInterfaceSounds(sounds, () => at().settings.typingSounds));
    if (isNative) {
      appRelease().then((release) => at().setUpdateAvailable(release?.update === true), ignore);
      autostartGet().then(
        (enabled) => at().setAutostart(typeof enabled === 'boolean' ? enabled : undefined),
        () => at().setAutostart(undefined),
      );
      getRoutingPolicy().then((answer) => {
        if (answer && typeof answer.mode === 'string') at().setPolicy(answer);
      }, ignore);
      keepUntil(
        onRoute((route) => at().requests.route(route.taskId, routeLine(route))),
        cleanups,
      );
    }
    if (!at().welcomed) {
      const welcome = window.setTimeout(() => {
        saveWelcomed();
        if (isNative) tellShellTheLook();
        if (!at().engaged()) at().endWelcome();
      }, WELCOME_MS);
      cleanups.push(() => window.clearTimeout(welcome));
    }
    stopShortcutAvailable().then((available) => available === false && at().showNotice(SHORTCUT_OCCUPIED), ignore);
    at()
      .refreshConnections()
      .catch(() => at().showNotice(CONNECTIONS_FAILED));
    keepUntil(onStopped(() => at().requests.stopped()), cleanups);
    keepUntil(onProgress((progress) => at().requests.progress(progress)), cleanups);
    return () => cleanups.forEach((cleanup) => cleanup());
  }, []);
}
