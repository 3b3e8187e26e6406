import { vi } from 'vitest';
import type { CommandArgs, ShellInterface } from '../src/shell/core';

export interface Call {
  cmd: string;
  args: CommandArgs;
}

type Answer = (args: CommandArgs) => unknown;

/**
 * A stand-in for the desktop shell's script interface that keeps its state where a test can see
 * it: the callbacks the page has registered and the event registrations the back-end holds.
 * Answers come from `answers` where it names the command (a thrown value becomes the rejection);
 * the shell's own event and window commands have built-in answers.
 */
export function createFakeShell(answers: Record<string, Answer> = {}) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (message: unknown) => void>();
  const registrations = new Map<number, { event: string; handler: number }>();
  let nextCallbackId = 1;
  let nextEventId = 100;
  let heldListens: (() => void)[] | undefined;

  function answer(cmd: string, args: CommandArgs): unknown {
    const respond = answers[cmd];
    if (respond) return respond(args);
    const named = args as Record<string, unknown>;
    switch (cmd) {
      case 'shell:event.listen': {
        const eventId = nextEventId++;
        registrations.set(eventId, { event: String(named.event), handler: Number(named.handler) });
        return eventId;
      }
      case 'shell:event.unlisten':
        registrations.delete(Number(named.eventId));
        return null;
      case 'shell:app.ready':
      case 'shell:window.start_dragging':
        return null;
    }
    throw `Unknown command ${cmd}.`;
  }

  const shell: ShellInterface = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const settle = () =>
        new Promise<unknown>((resolve, reject) => {
          try {
            resolve(answer(cmd, args));
          } catch (failure) {
            reject(failure);
          }
        });
      if (cmd === 'shell:event.listen' && heldListens) {
        return new Promise<void>((release) => heldListens!.push(release)).then(settle);
      }
      return settle();
    },
    transformCallback(callback) {
      const id = nextCallbackId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  return {
    shell,
    calls,
    callsTo: (cmd: string) => calls.filter((call) => call.cmd === cmd),
    /** Registered page callbacks, by id. */
    callbacks,
    /** Event registrations the back-end still holds. */
    registrationsOf: (event: string) => [...registrations.values()].filter((r) => r.event === event),
    /** Emits an event the way the shell does: to each registration whose callback still exists. */
    emit(event: string, payload: unknown) {
      for (const [eventId, registration] of registrations) {
        if (registration.event !== event) continue;
        callbacks.get(registration.handler)?.({ event, id: eventId, payload });
      }
    },
    /** Keeps listen registrations pending until the returned function is called. */
    holdListens(): () => void {
      heldListens = [];
      return () => {
        const pending = heldListens ?? [];
        heldListens = undefined;
        for (const release of pending) release();
      };
    },
  };
}

export type FakeShell = ReturnType<typeof createFakeShell>;

/** Loads a fresh copy of the shell module, with or without a shell present at load time. */
export async function loadCore(shell: ShellInterface | undefined) {
  vi.resetModules();
  if (shell) window.__DORV_SHELL__ = shell;
  else delete window.__DORV_SHELL__;
  return import('../src/shell/core');
}
