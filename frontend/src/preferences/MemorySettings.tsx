import { useEffect, useEffectEvent, useId, useRef, useState } from 'react';
import { failureText } from '../lib/failure';
import { downloadText } from '../lib/download';
import { getMemory, saveMemory } from '../shell/commands';
import { withinCharacters } from '../lib/limits';
import { MEMORY_NOTE_CHARACTERS, noteRoom } from './memory-note';

export const MEMORY_SAVED = 'Memory saved on this device.';
export const MEMORY_FILE = 'Dorv-Memory.txt';
const UNREADABLE = 'Your saved notes could not be read, so they cannot be changed yet.';

/**
 * Where the saved note stands: being read, read, not readable, or never read (the browser preview
 * has no back-end). Until it is read, the field and the buttons that save wait: a late answer must
 * not replace what the user typed, and a save must not replace a note the user never saw.
 */
type Loading = 'reading' | 'read' | 'unreadable' | 'preview';

export function MemorySettings({ native, showNotice }: { native: boolean; showNotice: (text: string) => void }) {
  const [notes, setNotes] = useState('');
  const [enabled, setEnabled] = useState(false);
  const [saving, setSaving] = useState(false);
  const [loading, setLoading] = useState<Loading>(native ? 'reading' : 'preview');
  // Answers that arrive after the screen closed are dropped, and so is a read that a newer one replaced.
  const shown = useRef(true);
  const reading = useRef(0);
  const roomId = useId();

  const read = () => {
    const attempt = ++reading.current;
    setLoading('reading');
    getMemory().then(
      (memory) => {
        if (attempt !== reading.current) return;
        setNotes(typeof memory?.notes === 'string' ? memory.notes : '');
        setEnabled(memory?.enabled === true);
        setLoading('read');
      },
      (reason) => {
        if (attempt !== reading.current) return;
        setLoading('unreadable');
        showNotice(failureText(reason));
      },
    );
  };

  // Read once each time the screen opens, with the props of that moment.
  const readOnOpen = useEffectEvent(() => {
    if (native) read();
  });
  useEffect(() => {
    shown.current = true;
    readOnOpen();
    return () => {
      shown.current = false;
      reading.current += 1;
    };
  }, []);

  const save = (nextNotes: string, nextEnabled: boolean) => {
    setSaving(true);
    saveMemory(nextNotes, nextEnabled)
      .then(
        () => {
          if (!shown.current) return;
          setNotes(nextNotes);
          setEnabled(nextEnabled);
          showNotice(MEMORY_SAVED);
        },
        // The field keeps the user's text.
        (reason) => shown.current && showNotice(failureText(reason)),
      )
      .finally(() => shown.current && setSaving(false));
  };

  const room = noteRoom(notes);
  const editable = loading === 'read' || loading === 'preview';
  const canSave = loading === 'read' && !saving;
  return (
    <section className="memory-settings" aria-label="Memory">
      <h2>What Dorv remembers</h2>
      <p className="fine">
        Save your preferences and project facts. Enabled notes are sent to the AI provider with each request. Do not put
        passwords, API keys or customer secrets here.
      </p>
      <textarea
        aria-label="Dorv memory"
        aria-describedby={roomId}
        aria-busy={loading === 'reading'}
        placeholder="For example: answer in Persian; use a friendly tone…"
        value={notes}
        disabled={!editable}
        onChange={withinCharacters(notes, MEMORY_NOTE_CHARACTERS, setNotes)}
      />
      <p id={roomId} className={room.fits ? 'fine' : 'fine over-limit'}>
        {loading === 'reading' ? 'Reading your saved notes…' : loading === 'unreadable' ? UNREADABLE : room.text}
      </p>
      <label className="row">
        <input type="checkbox" checked={enabled} disabled={!editable} onChange={(event) => setEnabled(event.currentTarget.checked)} />
        Use these notes in my requests
      </label>
      <div className="row">
        <button type="button" className="primary" disabled={!canSave || !room.fits} onClick={() => save(notes, enabled)}>
          Save memory
        </button>
        <button type="button" className="secondary" disabled={!canSave} onClick={() => save('', false)}>
          Forget all notes
        </button>
        <button type="button" className="secondary" onClick={() => downloadText(MEMORY_FILE, notes, 'text/plain;charset=utf-8')}>
          Export notes
        </button>
        {loading === 'unreadable' && (
          <button type="button" className="text-button" onClick={read}>
            Read the saved notes again
          </button>
        )}
      </div>
      {loading === 'preview' && <p className="fine">Persistent memory is available in the installed app.</p>}
    </section>
  );
}
