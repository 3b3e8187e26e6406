import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText } from '../lib/failure';
import { accountDisconnect, accountPoll, accountStart, accountStatus } from '../shell/commands';
import { keepAccountName, lastAccountName } from './last-name';
import {
  accountName,
  ACCOUNT_TEXT,
  connectedText,
  FIRST_POLL_MS,
  PAIRING_LIFE_MS,
  POLL_EVERY_MS,
  readPoll,
  readPollFailure,
  type AccountPhase,
  type PhaseReport,
} from './pairing';

export interface Pairing {
  status: string;
  deviceCode: string;
  working: boolean;
  connected: boolean;
  connect: () => void;
  signOut: () => void;
}

/**
 * The pairing of this desktop, for the account tab: whether it is paired (asked of the back-end
 * when the tab opens, without the network), the wait for the website with its polls, and signing
 * out. Leaving the tab stops the polls and drops what they would still answer.
 */
export function usePairing(native: boolean, onPhase: PhaseReport): Pairing {
  const [status, setStatus] = useState(ACCOUNT_TEXT.initial);
  const [deviceCode, setDeviceCode] = useState('');
  const [working, setWorking] = useState(false);
  const [connected, setConnected] = useState(false);
  const report = useRef(onPhase);
  report.current = onPhase;
  // Every answer carries the wait it belongs to; a newer wait, an ended one or a closed tab drops it.
  const wait = useRef(0);
  const open = useRef(true);

  const say = useCallback((phase: AccountPhase, text: string) => {
    setStatus(text);
    report.current(phase, text);
  }, []);
  // A poll answer names the account; a desktop found paired names the one it was paired with.
  const becomeConnected = useCallback(
    (name: string | undefined) => {
      wait.current += 1;
      setDeviceCode('');
      setConnected(true);
      say('connected', connectedText(name));
    },
    [say],
  );
  const giveUp = useCallback(
    (text: string) => {
      wait.current += 1;
      setDeviceCode('');
      say('need', text);
    },
    [say],
  );

  useEffect(() => {
    open.current = true;
    const mine = wait.current;
    if (native) {
      accountStatus().then(
        (answer) => {
          if (open.current && answer?.paired === true && wait.current === mine) becomeConnected(lastAccountName());
        },
        () => {
          // Without an answer the tab opens as not connected, as it would on a new desktop.
        },
      );
    }
    return () => {
      open.current = false;
      wait.current += 1;
    };
  }, [native, becomeConnected]);

  useEffect(() => {
    if (!deviceCode) return;
    const mine = ++wait.current;
    const since = Date.now();
    const current = () => open.current && wait.current === mine;
    const poll = () => {
      if (!current()) return;
      if (Date.now() - since > PAIRING_LIFE_MS) {
        giveUp(ACCOUNT_TEXT.expired);
        return;
      }
      accountPoll(deviceCode).then(
        (answer) => {
          if (!current() || readPoll(answer) !== 'connected') return;
          const name = accountName(answer);
          keepAccountName(name);
          becomeConnected(name);
        },
        (reason) => {
          if (!current()) return;
          const failure = readPollFailure(failureText(reason));
          if (failure === 'expired') giveUp(ACCOUNT_TEXT.expired);
          if (failure !== 'completed') return;
          wait.current += 1;
          accountStatus().then(
            (answer) => {
              if (!open.current) return;
              if (answer?.paired === true) becomeConnected(lastAccountName());
              else giveUp(ACCOUNT_TEXT.alreadyCompleted);
            },
            () => {
              if (open.current) giveUp(ACCOUNT_TEXT.alreadyCompleted);
            },
          );
        },
      );
    };
    const first = window.setTimeout(poll, FIRST_POLL_MS);
    const every = window.setInterval(poll, POLL_EVERY_MS);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(every);
    };
  }, [deviceCode, becomeConnected, giveUp]);

  const run = (action: () => Promise<void>) => {
    setWorking(true);
    action()
      .catch((reason) => say('need', failureText(reason)))
      .finally(() => setWorking(false));
  };

  return {
    status,
    deviceCode,
    working,
    connected,
    connect: () =>
      run(async () => {
        const answer = await accountStart();
        const code = (answer as { deviceCode?: unknown } | null)?.deviceCode;
        if (typeof code !== 'string' || !code) throw ACCOUNT_TEXT.noStart;
        setDeviceCode(code);
        say('pending', ACCOUNT_TEXT.pending);
      }),
    signOut: () =>
      run(async () => {
        await accountDisconnect();
        keepAccountName(undefined);
        setConnected(false);
        say('need', ACCOUNT_TEXT.signedOut);
      }),
  };
}
