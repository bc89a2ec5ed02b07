/*
 * Builds the JavaScript bridge as a raw string and splices the cache origin into its cacheUrl
 * helper. The script defines window.tirnHost once: invoke() sends numbered commands and keeps
 * their promise callbacks until a matching reply, listen() registers handlers per event name for
 * event batches, and cacheUrl() maps a path to a URL under the given origin.
 */
#include "shell/webview2/bridge_script.hpp"

namespace tirnhud::webview2 {

std::string bridgeScript(std::string_view cacheOrigin) {
  // The script returns early if tirnHost already exists or the page has no webview channel, so
  // running it twice installs nothing new. A reply with an unknown id is ignored, and a throwing
  // listener is logged without stopping the rest of the batch.
  std::string script = R"JS((() => {
  'use strict';
  if (window.tirnHost) return;
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const handler of Array.from(handlers)) {
        try { handler(payload); } catch (e) { console.error('tirnHost listener failed', e); }
      }
    }
  };
  channel.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.reply === 'number') {
      const p = pending.get(m.reply);
      if (!p) return;
      pending.delete(m.reply);
      if (m.ok) p.resolve(m.value === undefined ? null : m.value); else p.reject(String(m.error));
    } else if (Array.isArray(m.events)) {
      deliver(m.events);
    }
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      reject('arguments are not JSON: ' + String(e));
      return;
    }
    pending.set(id, { resolve, reject });
    channel.postMessage(text);
  });
  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== 'function') return Promise.reject('listener is not a function');
    let handlers = listeners.get(name);
    if (!handlers) { handlers = new Set(); listeners.set(name, handlers); }
    const entry = (payload) => handler(payload);
    handlers.add(entry);
    return Promise.resolve(() => { handlers.delete(entry); });
  };
  const cacheUrl = (path) =>
    (path === null || path === undefined || path === '') ? '' : '@ORIGIN@/' + encodeURIComponent(String(path));
  Object.defineProperty(window, 'tirnHost', {
    value: Object.freeze({ invoke, listen, cacheUrl }), writable: false, configurable: false, enumerable: true });
})();)JS";
  const std::string key = "@ORIGIN@";
  // The placeholder appears once, inside a single-quoted JS literal, so cacheOrigin must hold no
  // quote or backslash; with origin O, cacheUrl('a b') yields O + '/a%20b'.
  script.replace(script.find(key), key.size(), cacheOrigin);
  return script;
}

} // namespace tirnhud::webview2
