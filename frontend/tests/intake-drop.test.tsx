import { act, useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Intake } from '../src/intake/useIntake';
import { createFakeShell } from './fake-shell';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A drag from another program carries only an address list: the page asks the back-end for the file
// the drop named and never sends a path of its own.
function uriDrop(list: string) {
  const data = {
    types: ['text/uri-list', 'text/html'],
    files: [] as unknown as FileList,
    getData: (type: string) => (type === 'text/uri-list' ? list : ''),
    dropEffect: 'none',
  };
  return { dataTransfer: data, preventDefault: vi.fn(), stopPropagation: vi.fn() };
}

async function mountIntake(answer: () => unknown) {
  const fake = createFakeShell({ read_dropped_file: answer });
  vi.resetModules();
  window.__DORV_SHELL__ = fake.shell;
  const { useIntake } = await import('../src/intake/useIntake');
  const errors: string[] = [];
  const seen: { current?: Intake } = {};
  function Probe() {
    const intake = useIntake({ busy: false, reducedMotion: true, onError: (text) => errors.push(text) });
    useEffect(() => {
      seen.current = intake;
    });
    return null;
  }
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () => root.render(<Probe />));
  return { fake, errors, seen, root };
}

const text = 'Pack the blue umbrella.\n';

describe('a drop from another program', () => {
  afterEach(() => {
    delete window.__DORV_SHELL__;
  });

  it.each([
    {
      what: 'a text file the back-end read',
      list: 'file:///home/me/trip%20notes.txt\r\n',
      answer: () => ({ name: 'trip notes.txt', type: 'text/plain', size: text.length, content: btoa(text) }),
      asked: true,
      attachment: { name: 'trip notes.txt', kind: 'text', content: text, bytes: text.length },
      errors: [],
    },
    {
      what: 'a file the back-end refused',
      list: 'file:///home/me/holiday.png',
      answer: () => {
        throw 'Images must be smaller than 4 MB.';
      },
      asked: true,
      attachment: null,
      errors: ['Images must be smaller than 4 MB.'],
    },
    {
      what: 'a drop whose list the engine keeps from the page',
      list: '',
      answer: () => ({ name: 'trip notes.txt', type: 'text/plain', size: text.length, content: btoa(text) }),
      asked: true,
      attachment: { name: 'trip notes.txt', kind: 'text', content: text, bytes: text.length },
      errors: [],
    },
    {
      what: 'a link of a web page',
      list: 'https://example.com/page',
      answer: () => null,
      asked: false,
      attachment: null,
      errors: [],
    },
  ])('$what', async ({ list, answer, asked, attachment, errors: expected }) => {
    const { fake, errors, seen, root } = await mountIntake(answer);
    const drop = uriDrop(list);
    await act(async () => {
      seen.current!.dropTarget.onDrop(drop as never);
    });
    await vi.waitFor(() => expect(seen.current!.attachment !== null || errors.length > 0 || !asked).toBe(true));
    const sent = fake.calls.filter((call) => call.cmd === 'read_dropped_file');
    expect(sent.map((call) => call.args)).toEqual(asked ? [{}] : []);
    expect(drop.preventDefault).toHaveBeenCalled();
    expect(seen.current!.attachment).toEqual(attachment);
    expect(errors).toEqual(expected);
    await act(async () => root.unmount());
  });
});
