import { useCallback, useRef, useState } from 'react';
import type { AccountPhase } from '../account/pairing';
import type { Notices } from '../request/useRequest';
import type { ConnectionSource } from '../state/connection-list';
import { changeMood } from '../state/mood';
import { accountPhaseMood, firstPairingMood } from '../state/mood-rules';
import type { TabId } from '../state/navigation';

interface AccountShell {
  notices: Notices;
  selectTab: (tab: TabId) => void;
  connections: ConnectionSource;
  /** Runs once per page, after the first "connected" report has refreshed the connections. */
  onFirstConnected: () => void;
}

/**
 * The shell's side of the account tab's reports: the account-connected flag the conversation's
 * first steps follow, the pet's mood and bubble, and on the first pairing of this page a fresh
 * connection list that decides where the user goes next.
 */
export function useAccountPhase(input: AccountShell) {
  const [accountConnected, setAccountConnected] = useState(false);
  const pairedBefore = useRef(false);
  const shell = useRef(input);
  shell.current = input;

  const onPhase = useCallback((phase: AccountPhase) => {
    const { notices: say, selectTab: open, connections } = shell.current;
    say.engage();
    setAccountConnected(phase === 'connected');
    changeMood(say.setMood, accountPhaseMood(phase));
    if (phase !== 'connected') {
      say.showBubble(phase === 'pending' ? 'Opening the website…' : 'Connect the website first.');
      open('account');
      return;
    }
    say.showBubble('Connected.');
    if (pairedBefore.current) return;
    pairedBefore.current = true;
    // Without an answer, the list the page already shows decides.
    connections
      .refresh()
      .catch(() => shell.current.connections.list)
      .then((list) => {
        shell.current.onFirstConnected();
        if (list.length > 0) {
          open('chat');
          say.showBubble('Connected.');
          changeMood(say.setMood, firstPairingMood(true));
        } else {
          say.showBubble('Paste an AI key.');
          changeMood(say.setMood, firstPairingMood(false));
          open('connections');
        }
      });
  }, []);

  return { accountConnected, onPhase };
}
