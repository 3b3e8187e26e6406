import { useMemo, useState } from 'react';
import { listConnections } from '../shell/commands';
import type { Slot } from '../shell/types';

/** The connections as the back-end last reported them, and the only ways to have them reported again. */
export interface ConnectionSource {
  list: Slot[];
  /** Asks the back-end for the list. Resolves to the newest list known once this answer is in;
   * rejects, leaving the list as it was, when the back-end refuses. */
  refresh: () => Promise<Slot[]>;
  /** A command that changes the connections and answers with the new list (connect, configure,
   * recheck, remove): its answer is applied like a refresh's. */
  change: (command: Promise<unknown>) => Promise<Slot[]>;
}

const asList = (answer: unknown): Slot[] => (Array.isArray(answer) ? answer : []);

/**
 * Applies the back-end's lists in the order they were asked for: each question takes a number,
 * and an answer is shown only when no later question's answer has been shown already, so a slow
 * answer to an early question never puts back a list that a later one has replaced.
 */
export function newestListOf(show: (list: Slot[]) => void, ask: () => Promise<unknown> = listConnections): Omit<ConnectionSource, 'list'> {
  let asked = 0;
  let shown = 0;
  let newest: Slot[] = [];
  const change = (command: Promise<unknown>) => {
    const question = ++asked;
    return command.then((answer) => {
      if (question > shown) {
        shown = question;
        newest = asList(answer);
        show(newest);
      }
      return newest;
    });
  };
  return { refresh: () => change(ask()), change };
}

/** The page's one owner of the connection list. */
export function useConnectionSource(): ConnectionSource {
  const [list, setList] = useState<Slot[]>([]);
  const [ways] = useState(() => newestListOf(setList));
  return useMemo(() => ({ list, ...ways }), [list, ways]);
}
