import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { readDroppedFile } from '../shell/commands';
import type { Attachment, DroppedFile } from '../shell/types';
import { readAttachment } from './read-attachment';

export type IntakePhase = 'idle' | 'hover' | 'receiving' | 'accepted';

export const ONE_AT_A_TIME = 'Please attach one file at a time.';
export const WAIT_FOR_CURRENT = 'Please wait until the current operation finishes.';
export const COULD_NOT_READ = 'Could not read that file.';

export interface IntakeOptions {
  busy: boolean;
  reducedMotion: boolean;
  /** Shows a refusal to the user (the shell's notice). */
  onError: (text: string) => void;
}

export interface DropTarget {
  onDragEnter: (event: DragEvent<HTMLElement>) => void;
  onDragOver: (event: DragEvent<HTMLElement>) => void;
  onDragLeave: (event: DragEvent<HTMLElement>) => void;
  onDrop: (event: DragEvent<HTMLElement>) => void;
}

export interface Intake {
  attachment: Attachment | null;
  phase: IntakePhase;
  accept: (files: ArrayLike<File>) => void;
  remove: () => void;
  dropTarget: DropTarget;
}

// A file dragged in from another program (a file manager) comes as an address list and never as a
// File on this platform: the back-end reads the one the drop named.
const URI_LIST = 'text/uri-list';

function carriesFiles(event: { dataTransfer: DataTransfer | null }): boolean {
  const types = event.dataTransfer ? [...event.dataTransfer.types] : [];
  return types.includes('Files') || types.includes(URI_LIST);
}

/**
 * A drop of local files from another program, which the page cannot read by itself. WebKit keeps
 * the addresses of such a drop from the page (it reads an empty list); a list the page can read
 * with no file address in it is a link.
 */
function namesLocalFiles(data: DataTransfer): boolean {
  if (data.files.length > 0 || ![...data.types].includes(URI_LIST)) return false;
  const list = data.getData(URI_LIST);
  return !list || list.split(/\r?\n/).some((line) => line.startsWith('file:'));
}

function asFile(dropped: DroppedFile): File {
  const bytes = Uint8Array.from(atob(dropped.content), (character) => character.charCodeAt(0));
  return new File([bytes], dropped.name, { type: dropped.type });
}

function failureMessage(reason: unknown): string {
  if (reason instanceof Error && reason.message) return reason.message;
  if (typeof reason === 'string' && reason) return reason;
  return COULD_NOT_READ;
}

/** One attachment for the next request, taken from a drop or the file chooser. */
export function useIntake({ busy, reducedMotion, onError }: IntakeOptions): Intake {
  const [attachment, setAttachment] = useState<Attachment | null>(null);
  const [phase, setPhaseState] = useState<IntakePhase>('idle');
  // Handlers read the latest values through refs: drag events arrive between renders.
  const phaseRef = useRef<IntakePhase>('idle');
  const depth = useRef(0);
  const attempt = useRef(0);
  const timers = useRef<number[]>([]);
  const latest = useRef({ busy, reducedMotion, onError });
  latest.current = { busy, reducedMotion, onError };

  const setPhase = useCallback((next: IntakePhase) => {
    phaseRef.current = next;
    setPhaseState(next);
  }, []);

  const clearTimers = useCallback(() => {
    for (const timer of timers.current) window.clearTimeout(timer);
    timers.current = [];
  }, []);

  useEffect(() => clearTimers, [clearTimers]);

  const accept = useCallback(
    (files: ArrayLike<File>) => {
      depth.current = 0;
      if (latest.current.busy || phaseRef.current === 'receiving') {
        latest.current.onError(WAIT_FOR_CURRENT);
        return;
      }
      if (files.length !== 1) {
        setPhase('idle');
        latest.current.onError(ONE_AT_A_TIME);
        return;
      }
      clearTimers();
      const current = ++attempt.current;
      setPhase('hover');
      readAttachment(files[0]).then(
        (read) => {
          if (current !== attempt.current) return;
          setAttachment(read);
          setPhase('receiving');
          const calm = latest.current.reducedMotion;
          timers.current.push(
            window.setTimeout(() => setPhase('accepted'), calm ? 100 : 900),
            window.setTimeout(() => setPhase('idle'), calm ? 300 : 1900),
          );
        },
        (reason) => {
          if (current !== attempt.current) return;
          setPhase('idle');
          latest.current.onError(failureMessage(reason));
        },
      );
    },
    [clearTimers, setPhase],
  );

  // Asked at once, while the drop is fresh: the back-end hands over only the file just dropped.
  const acceptFromAnotherProgram = useCallback(() => {
    depth.current = 0;
    if (latest.current.busy || phaseRef.current === 'receiving') {
      latest.current.onError(WAIT_FOR_CURRENT);
      return;
    }
    readDroppedFile().then(
      (dropped) => accept([asFile(dropped)]),
      (reason) => {
        setPhase('idle');
        latest.current.onError(failureMessage(reason));
      },
    );
  }, [accept, setPhase]);

  const remove = useCallback(() => {
    attempt.current += 1;
    clearTimers();
    setAttachment(null);
    setPhase('idle');
  }, [clearTimers, setPhase]);

  const dropTarget = useMemo<DropTarget>(
    () => ({
      onDragEnter: (event) => {
        if (!carriesFiles(event)) return;
        event.preventDefault();
        depth.current += 1;
        const now = phaseRef.current;
        if (!latest.current.busy && now !== 'receiving' && now !== 'accepted') setPhase('hover');
      },
      onDragOver: (event) => {
        if (!carriesFiles(event)) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = latest.current.busy ? 'none' : 'copy';
      },
      onDragLeave: (event) => {
        if (!carriesFiles(event)) return;
        depth.current = Math.max(0, depth.current - 1);
        if (depth.current === 0 && phaseRef.current === 'hover') setPhase('idle');
      },
      onDrop: (event) => {
        if (!carriesFiles(event)) return;
        event.preventDefault();
        event.stopPropagation();
        if (namesLocalFiles(event.dataTransfer)) acceptFromAnotherProgram();
        else if ([...event.dataTransfer.types].includes('Files')) accept(event.dataTransfer.files);
        else {
          // An address that names no file (a link of a web page): nothing to attach.
          depth.current = 0;
          if (phaseRef.current === 'hover') setPhase('idle');
        }
      },
    }),
    [accept, acceptFromAnotherProgram, setPhase],
  );

  // A file dropped anywhere else never replaces the page, and a drag that ends elsewhere resets.
  useEffect(() => {
    const reset = () => {
      depth.current = 0;
      if (phaseRef.current === 'hover') setPhase('idle');
    };
    const guard = (event: globalThis.DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      if (event.type === 'drop') reset();
    };
    window.addEventListener('dragover', guard);
    window.addEventListener('drop', guard);
    window.addEventListener('dragend', reset);
    window.addEventListener('blur', reset);
    return () => {
      window.removeEventListener('dragover', guard);
      window.removeEventListener('drop', guard);
      window.removeEventListener('dragend', reset);
      window.removeEventListener('blur', reset);
    };
  }, [setPhase]);

  return useMemo(() => ({ attachment, phase, accept, remove, dropTarget }), [attachment, phase, accept, remove, dropTarget]);
}
