// The bridge the desktop shell injects into the top frame (bridge/bridge.js), run as the shell runs
// it: one script against a window whose message handler is a fake of the native side.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const source = readFileSync(path.resolve(__dirname, '..', 'bridge', 'bridge.js'), 'utf8');

interface Bridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(callback: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  __deliver(message: { event: string; ids: number[]; payload: unknown }): void;
}

type Post = (text: unknown) => Promise<unknown>;

// A window with the "dorv" handler, the bridge run in it; `posted` holds what reached the handler.
function inject(post: Post | null) {
  const posted: unknown[] = [];
  const fakeWindow: Record<string, unknown> = {};
  if (post) {
    fakeWindow.webkit = {
      messageHandlers: {
        dorv: {
          postMessage(this: unknown, text: unknown) {
            posted.push(text);
            return post(text);
          },
        },
      },
    };
  }
  new Function('window', source)(fakeWindow);
  return { bridge: fakeWindow.__DORV_SHELL__ as Bridge | undefined, posted, fakeWindow };
}

// The native side's answer, as WebKit's plain-text reply hands it to the page.
const answering = (answer: unknown, as: 'error' | 'dom' = 'error'): Post => () =>
  Promise.reject(as === 'dom' ? new DOMException(JSON.stringify(answer), 'UnknownError') : new Error(JSON.stringify(answer)));

describe('the bridge', () => {
  it.each([
    ['an ok answer in an Error', answering({ ok: { n: 5 } }), { resolves: { n: 5 } }],
    ['an ok answer in a DOMException', answering({ ok: [1, 2] }, 'dom'), { resolves: [1, 2] }],
    ['an ok answer of null', answering({ ok: null }), { resolves: null }],
    ['an err answer', answering({ err: 'It failed.' }), { rejects: 'It failed.' }],
    ['a rejection that is no answer', () => Promise.reject(new Error('boom')), { rejects: 'The command could not be sent: boom' }],
    ['a value that is no answer', () => Promise.resolve(undefined), { rejects: 'The command could not be sent: undefined' }],
  ] as [string, Post, { resolves?: unknown; rejects?: unknown }][])('reads %s', async (_name, post, outcome) => {
    const { bridge } = inject(post);
    const result = bridge!.invoke('echo', { a: 1 });
    if ('resolves' in outcome) await expect(result).resolves.toEqual(outcome.resolves);
    else await expect(result).rejects.toEqual(outcome.rejects);
  });

  it('posts each call as JSON text, bytes as Base64, in the order the calls were made', async () => {
    const { bridge, posted } = inject(answering({ ok: true }));
    await Promise.all([
      bridge!.invoke('first', { key: 'gsk_x' }),
      bridge!.invoke('second'),
      bridge!.invoke('bytes', new Uint8Array([0, 1, 255]).buffer),
    ]);
    expect(posted.map((text) => JSON.parse(text as string))).toEqual([
      { cmd: 'first', args: { key: 'gsk_x' } },
      { cmd: 'second', args: {} },
      { cmd: 'bytes', bytes: 'AAH/' },
    ]);
  });

  it('refuses arguments that cannot be written as JSON without posting them', async () => {
    const { bridge, posted } = inject(answering({ ok: true }));
    await expect(bridge!.invoke('big', { n: 1n })).rejects.toMatch(/^The command arguments cannot be sent: /);
    expect(posted).toEqual([]);
  });

  it('keeps what it uses from before the page could replace it', async () => {
    const { bridge, posted } = inject(() => Promise.reject(new Error('{"ok": "fine"}')));
    const stringify = JSON.stringify;
    JSON.stringify = () => '"replaced"';
    try {
      await expect(bridge!.invoke('echo', { a: 1 })).resolves.toBe('fine');
    } finally {
      JSON.stringify = stringify;
    }
    expect(posted).toEqual([stringify({ cmd: 'echo', args: { a: 1 } })]);
  });

  it('hands events to their listeners, once-listeners once, until unregistered', () => {
    const { bridge } = inject(answering({ ok: true }));
    const seen: unknown[] = [];
    const always = bridge!.transformCallback((message) => seen.push(['always', message]));
    const once = bridge!.transformCallback((message) => seen.push(['once', message]), true);
    bridge!.__deliver({ event: 'tick', ids: [always, once], payload: 1 });
    bridge!.__deliver({ event: 'tick', ids: [always, once], payload: 2 });
    bridge!.unregisterCallback(always);
    bridge!.__deliver({ event: 'tick', ids: [always, once], payload: 3 });
    expect(seen).toEqual([
      ['always', { event: 'tick', id: always, payload: 1 }],
      ['once', { event: 'tick', id: once, payload: 1 }],
      ['always', { event: 'tick', id: always, payload: 2 }],
    ]);
  });

  it('is fixed once made, and a second injection leaves the first', () => {
    const { bridge, fakeWindow } = inject(answering({ ok: true }));
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(() => {
      'use strict';
      fakeWindow.__DORV_SHELL__ = {};
    }).toThrow(TypeError);
    new Function('window', source)(fakeWindow);
    expect(fakeWindow.__DORV_SHELL__).toBe(bridge);
  });

  it('is not made where there is no message handler', () => {
    expect(inject(null).bridge).toBeUndefined();
  });
});
