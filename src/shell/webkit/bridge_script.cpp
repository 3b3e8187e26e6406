#include "shell/webkit/bridge_script.h"

#include "common/json.h"

namespace dorv::shell {
namespace {

// Runs before any page script, outside the page's content security policy. The page reaches the
// native side only through this object: calls go out as JSON text on the "dorv" message handler
// and come back as {"ok": value} or {"err": value}; events arrive through __deliver.
//
// Each message is sealed (AES-GCM, a fresh nonce each time) before it is posted, so that what the
// page sends (an API key, say) never reaches the native process readable in the web engine's own
// buffers; messages are sealed one after another, so they are posted in the order they were sent.
//
// What it uses later is taken as it starts, before any page script could replace it, so that the
// key is never handed to code of the page's making; it is held only as a key that cannot be read
// back out.
constexpr std::string_view kBridgeStart = R"JS((() => {
  'use strict';
  const sealKey = )JS";

constexpr std::string_view kBridgeRest = R"JS(;
  if (window.__DORV_SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.dorv;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const subtle = crypto.subtle;
  const encrypt = subtle.encrypt.bind(subtle);
  const randomValues = crypto.getRandomValues.bind(crypto);
  const encode = TextEncoder.prototype.encode.bind(new TextEncoder());
  const fromCharCode = String.fromCharCode;
  const base64 = btoa;
  const keyBytes = Uint8Array.from(atob(sealKey), (c) => c.charCodeAt(0));
  const key = subtle.importKey('raw', keyBytes, { name: 'AES-GCM' }, false, ['encrypt']);
  keyBytes.fill(0);
  const callbacks = new Map();
  let nextId = 1;
  let sealing = Promise.resolve();

  function toBase64(view) {
    const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return base64(text);
  }

  // Base64 of nonce, ciphertext and tag. The nonce's 12 bytes make 16 characters with no padding.
  async function seal(text) {
    const nonce = randomValues(new Uint8Array(12));
    const plain = encode(text);
    try {
      return toBase64(nonce) + toBase64(new Uint8Array(await encrypt({ name: 'AES-GCM', iv: nonce }, await key, plain)));
    } finally {
      plain.fill(0);
    }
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
      text = stringify(message);
    } catch (error) {
      return Promise.reject('The command arguments cannot be sent: ' + error);
    }
    const sealed = sealing.then(() => seal(text));
    sealing = sealed.then(() => undefined, () => undefined);
    return sealed.then((message) => post(message), (error) => {
      throw 'The command could not be sent: ' + error;
    }).then((reply) => {
      const answer = parse(reply);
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

}  // namespace

std::string bridge_script(std::string_view seal_key) {
  std::string script(kBridgeStart);
  script += to_json_text(Json(std::string(seal_key)));
  script += kBridgeRest;
  return script;
}

}  // namespace dorv::shell
