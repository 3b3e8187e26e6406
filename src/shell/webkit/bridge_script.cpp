#include "shell/webkit/bridge_script.h"

namespace dorv::shell {

// Runs before any page script, outside the page's content security policy. The page reaches the
// native side only through this object: calls go out as JSON text on the "dorv" message handler
// and come back as {"ok": value} or {"err": value}; events arrive through __deliver.
const char* const kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__DORV_SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dorv;
  if (!channel) return;
  const callbacks = new Map();
  let nextId = 1;

  function toBase64(view) {
    const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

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
      text = JSON.stringify(message);
    } catch (error) {
      return Promise.reject('The command arguments cannot be sent: ' + error);
    }
    return channel.postMessage(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
    });
  }

  function transformCallback(callback, once) {
    const id = nextId++;
    callbacks.set(id, once ? (message) => { callbacks.delete(id); callback(message); } : callback);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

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
)JS";

}  // namespace dorv::shell
