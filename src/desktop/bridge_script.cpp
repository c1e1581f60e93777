#include "desktop/desktop.h"

namespace vexul::desktop {

namespace {

// The page-side half of the channel. Replies come back as one text: "1" + compact JSON for a
// success, "0" + the message for a refusal, so a rejection is always the plain message string; or
// "2" + the id of a large success answer kept for this page, fetched once from its own origin (a
// fetch that fails is the interrupted call's refusal).
// Native events arrive through _dispatch. The handler name "vexul" is the one the webkit backend
// registers.
constexpr std::string_view bridge_template = R"JS((function () {
  'use strict';
  if (window.__VEXUL__) return;
  var label = __LABEL__;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vexul;
  var listeners = new Map();
  var nextId = 1;
  function call(cmd, args) {
    if (!channel) return Promise.reject('Canal nativo indisponível');
    var message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    return channel.postMessage(message).then(function (reply) {
      var text = String(reply);
      var kind = text.charAt(0);
      if (kind === '1') return JSON.parse(text.slice(1));
      if (kind === '2') return kept(text.slice(1));
      throw text.slice(1);
    });
  }
  function kept(id) {
    return fetch(__KEPT__ + id, { cache: 'no-store' }).then(function (response) {
      if (!response.ok) throw __INTERRUPTED__;
      return response.json();
    }).catch(function () { throw __INTERRUPTED__; });
  }
  function unlisten(event, id) {
    var forEvent = listeners.get(event);
    if (!forEvent || !forEvent.delete(id)) return Promise.resolve();
    if (forEvent.size === 0) listeners.delete(event);
    return call('plugin:event|unlisten', { event: event, id: id }).then(function () {}, function () {});
  }
  var api = {
    label: label,
    currentWindow: function () { return { label: label }; },
    invoke: function (cmd, args) { return call(cmd, args); },
    listen: function (event, handler) {
      event = String(event);
      return call('plugin:event|listen', { event: event }).then(function () {
        var id = nextId++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        var off = function () { return unlisten(event, id); };
        off.id = id;
        return off;
      });
    },
    unlisten: unlisten,
    emit: function (event, payload) {
      return call('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload })
        .then(function () {});
    },
    close: function () { return call('plugin:window|close', {}).then(function () {}); },
    destroy: function () { return call('plugin:window|destroy', {}).then(function () {}); },
    onCloseRequested: function (handler) {
      return api.listen('vexul://close-requested', function () {
        var prevented = false;
        try { handler({ preventDefault: function () { prevented = true; } }); } catch (e) { console.error(e); }
        if (!prevented) api.destroy();
      });
    },
    _dispatch: function (event, payload) {
      var forEvent = listeners.get(event);
      if (!forEvent) return;
      Array.from(forEvent.values()).forEach(function (handler) {
        try { handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  };
  Object.defineProperty(window, '__VEXUL__', { value: Object.freeze(api), writable: false, configurable: false });
})();
)JS";

}  // namespace

std::string Application::bridge_script(std::string_view label) const {
  std::string script(bridge_template);
  // Every place of the placeholder, as a JavaScript string.
  const auto fill = [&](const std::string& placeholder, std::string_view text) {
    const std::string quoted =
        nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    for (auto at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + quoted.size())) {
      script.replace(at, placeholder.size(), quoted);
    }
  };
  fill("__LABEL__", label);
  std::string kept(asset_origin);
  kept += kept_answer_path;
  fill("__KEPT__", kept);
  fill("__INTERRUPTED__", interrupted_text);
  return script;
}

}  // namespace vexul::desktop
