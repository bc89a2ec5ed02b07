/*
 * Builds the JavaScript that installs window.tirnHost by pasting a per-webview transport
 * expression and a cache URL base into one template, using placeholder replacement. A shell picks
 * webkitTransport or webMessageTransport and hands it to bridgeScript when the page is set up. On
 * WebKitGTK, eventBatchScript later calls the deliver function that the transport pinned on window
 * as __tirnHostEmit.
 */
#include "shell/bridge_script.hpp"

namespace tirnhud {

namespace {

// Searching resumes after the inserted value, so a value that contains the key is not replaced
// again and the loop ends. Replacing "@X@" by "a@X@" in "@X@" gives "a@X@".
void replaceAll(std::string &text, std::string_view key, std::string_view value) {
  for (auto pos = text.find(key); pos != std::string::npos;
       pos = text.find(key, pos + value.size()))
    text.replace(pos, key.size(), value);
}

} // namespace

// deliver is defined on window as non-writable and non-configurable, so a page script cannot
// reassign what eventBatchScript calls.
std::string webkitTransport(std::string_view handlerName) {
  std::string transport = R"JS((deliver) => {
  const channel = window.webkit && window.webkit.messageHandlers['@HANDLER@'];
  if (!channel) return null;
  Object.defineProperty(window, '__tirnHostEmit', { value: deliver, writable: false, configurable: false, enumerable: false });
  return (text) => channel.postMessage(text);
})JS";
  replaceAll(transport, "@HANDLER@", handlerName);
  return transport;
}

// Each request gets a fresh id, and its promise waits in pending until a message with that reply
// number arrives. Replies with unknown ids are dropped. A message without a numeric reply is taken
// as an event batch only when it carries an events array.
std::string webMessageTransport() {
  return R"JS((deliver) => {
  const channel = window.chrome && window.chrome.webview;
  if (!channel) return null;
  const pending = new Map();
  let nextId = 1;
  channel.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.reply === 'number') {
      const p = pending.get(m.reply);
      if (!p) return;
      pending.delete(m.reply);
      if (m.ok) p.resolve(m.value); else p.reject(m.error);
    } else if (Array.isArray(m.events)) {
      deliver(m.events);
    }
  });
  return (text) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    channel.postMessage('{"id":' + id + ',"request":' + text + '}');
  });
})JS";
}

// The script returns early when tirnHost exists already or the transport yields no post function.
// Delivery iterates over a copy of each handler set, so a handler may unsubscribe during delivery.
// A throwing handler is logged and the remaining handlers still run.
std::string bridgeScript(std::string_view transport, std::string_view cacheBase) {
  std::string script = R"JS((() => {
  'use strict';
  if (window.tirnHost) return;
  const listeners = new Map();
  const deliver = (batch) => {
    for (const [event, payload] of batch) {
      const handlers = listeners.get(event);
      if (!handlers) continue;
      for (const handler of Array.from(handlers)) {
        try { handler(payload); } catch (e) { console.error('tirnHost listener failed', e); }
      }
    }
  };
  const post = (@TRANSPORT@)(deliver);
  if (!post) return;
  const errorText = (error) =>
    typeof error === 'string' ? error : (error && error.message) || String(error);
  const invoke = (command, args) => {
    let text;
    try {
      text = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('arguments are not JSON: ' + String(e));
    }
    return post(text).then(
      (answer) => (answer === undefined ? null : answer),
      (error) => { throw errorText(error); });
  };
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
    (path === null || path === undefined || path === '') ? '' : '@CACHE_BASE@' + encodeURIComponent(String(path));
  Object.defineProperty(window, 'tirnHost', {
    value: Object.freeze({ invoke, listen, cacheUrl }), writable: false, configurable: false, enumerable: true });
})();)JS";
  // The cache base first: a transport never contains its placeholder.
  replaceAll(script, "@CACHE_BASE@", cacheBase);
  replaceAll(script, "@TRANSPORT@", transport);
  return script;
}

// The guard turns the expression into a no-op when no bridge was installed, for example on a page
// that has no channel to the host.
std::string eventBatchScript(const std::string &batchJson) {
  return "window.__tirnHostEmit&&window.__tirnHostEmit(" + batchJson + ");";
}

} // namespace tirnhud
