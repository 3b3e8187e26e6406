// @ts-check
// The bridge the page sees as window.__DORV_SHELL__. The desktop shell injects this file at
// document start into the top frame only, before any script of the page and outside the page's
// content security policy. The page reaches the native side only through this object: calls go
// out as JSON text on the "dorv" message handler and come back as {"ok": value} or {"err": value};
// events arrive through __deliver.
//
// What it uses later is taken as it starts, before any page script could replace it. Messages are
// posted in the order they were sent.
(() => {
  'use strict';
  if (/** @type {any} */ (window).__DORV_SHELL__) return;
  const handlers = /** @type {any} */ (window).webkit?.messageHandlers;
  const channel = handlers && handlers.dorv;
  if (!channel) return;
  /** @type {(text: string) => Promise<string>} */
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const fromCharCode = String.fromCharCode;
  const base64 = btoa;
  const hasOwn = Object.prototype.hasOwnProperty;
  const DOMExceptionType = DOMException;
  const ErrorType = Error;
  const domExceptionMessage = Object.getOwnPropertyDescriptor(DOMException.prototype, 'message')?.get;
  /** @type {Map<number, (message: unknown) => void>} */
  const callbacks = new Map();
  let nextId = 1;

  /** @param {ArrayBufferView} view */
  function toBase64(view) {
    const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += fromCharCode.apply(null, /** @type {any} */ (bytes.subarray(i, i + 0x8000)));
    }
    return base64(text);
  }

  /**
   * @param {string} cmd
   * @param {unknown} args
   * @returns {Promise<unknown>}
   */
  function invoke(cmd, args) {
    let message;
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      message = { cmd, bytes: toBase64(args) };
    } else {
      message = { cmd, args: args === undefined ? {} : args };
    }
    let text;
    try {
      text = stringify(message);
    } catch (error) {
      return Promise.reject('The command arguments cannot be sent: ' + error);
    }
    return post(text).then(settle, (error) => settle(messageOf(error)));
  }

  // The native side answers every message with the text {"ok": value} or {"err": value}. WebKit
  // hands that text back as the message of the promise's rejection (its plain-text reply), so no
  // script value is made for it on the native side.
  /** @param {unknown} error */
  function messageOf(error) {
    if (domExceptionMessage && error instanceof DOMExceptionType) return domExceptionMessage.call(error);
    if (error instanceof ErrorType) return error.message;
    return error;
  }

  /** @param {unknown} text */
  function settle(text) {
    let answer;
    try {
      answer = parse(String(text));
    } catch {
      answer = undefined;
    }
    if (answer !== null && typeof answer === 'object') {
      if (hasOwn.call(answer, 'ok')) return answer.ok;
      if (hasOwn.call(answer, 'err')) throw answer.err;
    }
    throw 'The command could not be sent: ' + text;
  }

  /**
   * @param {(message: unknown) => void} callback
   * @param {boolean} [once]
   */
  function transformCallback(callback, once) {
    const id = nextId++;
    callbacks.set(
      id,
      once
        ? (message) => {
            callbacks.delete(id);
            callback(message);
          }
        : callback,
    );
    return id;
  }

  /** @param {number} id */
  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  /** @param {{ event: string, ids: number[], payload: unknown }} message */
  function __deliver(message) {
    for (const id of message.ids) {
      const callback = callbacks.get(id);
      if (!callback) continue;
      try {
        callback({ event: message.event, id, payload: message.payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__DORV_SHELL__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, __deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
