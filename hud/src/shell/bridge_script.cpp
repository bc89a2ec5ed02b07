#include "shell/bridge_script.hpp"

namespace tirnhud {

std::string bridgeScript(std::string_view handlerName, std::string_view cacheScheme) {
  std::string script = R"JS((() => {
  'use strict';
  if (window.tirnHost) return;
  const channel = window.webkit.messageHandlers['@HANDLER@'];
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
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('arguments are not JSON: ' + String(e));
    }
    return channel.postMessage(message).then(
      (answer) => (answer === undefined ? null : answer),
      (error) => { throw (typeof error === 'string' ? error : (error && error.message) || String(error)); });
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
    (path === null || path === undefined || path === '') ? '' : '@SCHEME@://localhost/' + encodeURIComponent(String(path));
  Object.defineProperty(window, '__tirnHostEmit', { value: deliver, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, 'tirnHost', {
    value: Object.freeze({ invoke, listen, cacheUrl }), writable: false, configurable: false, enumerable: true });
})();)JS";
  auto replace = [&](std::string_view key, std::string_view value) {
    for (auto pos = script.find(key); pos != std::string::npos;
         pos = script.find(key, pos + value.size()))
      script.replace(pos, key.size(), value);
  };
  replace("@HANDLER@", handlerName);
  replace("@SCHEME@", cacheScheme);
  return script;
}

std::string eventBatchScript(const std::string &batchJson) {
  return "window.__tirnHostEmit&&window.__tirnHostEmit(" + batchJson + ");";
}

} // namespace tirnhud
