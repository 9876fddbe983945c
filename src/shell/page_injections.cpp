#include "shell/page_injections.h"

namespace dravik::shell {
namespace {

// The bridge. Each call is one string message to the "dravik" handler: {"t": token, "c": command,
// "a": args}. The reply is "1" + JSON of the value or "0" + JSON of the error value. The token
// lives only in this closure, so a frame that reaches the handler directly cannot pass for it.
constexpr std::string_view kBridge = R"JS((function () {
  "use strict";
  if (window.__DRAVIK__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.dravik;
  if (!channel) return;
  // Taken before any page script runs, so that nothing a page replaces later sees the token.
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var token = "@TOKEN@";
  var callbacks = new Map();
  var nextCallback = 1;

  function settle(text, command) {
    if (typeof text !== "string" || text.length < 2) throw "Command " + command + " gave no reply";
    var value = parse(text.slice(1));
    if (text.charCodeAt(0) === 49) return value;
    throw value;
  }

  function invoke(command, args) {
    var message;
    try {
      // The token is written into the text directly: no object the page could inspect holds it.
      message = '{"t":"' + token + '","c":' + stringify(String(command)) + ',"a":' +
        stringify(args === undefined || args === null ? {} : args) + "}";
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then(function (text) { return settle(text, command); });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    var id = nextCallback++;
    callbacks.set(id, handler);
    return invoke("plugin:event|listen", { event: event, target: { kind: "Any" }, handler: id }).then(
      function (eventId) {
        var active = true;
        return function unlisten() {
          if (!active) return;
          active = false;
          callbacks.delete(id);
          invoke("plugin:event|unlisten", { event: event, eventId: eventId }).catch(function () {});
        };
      },
      function (error) {
        callbacks.delete(id);
        throw error;
      });
  }

  Object.defineProperty(window, "__DRAVIK_IPC__", {
    value: Object.freeze({
      emit: function (event, targets, payload) {
        for (var i = 0; i < targets.length; i++) {
          var handler = callbacks.get(targets[i][0]);
          if (!handler) continue;
          try {
            handler({ event: event, payload: payload, id: targets[i][1] });
          } catch (error) {
            console.error(error);
          }
        }
      }
    })
  });
  Object.defineProperty(window, "__DRAVIK__", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: true
  });
})();
)JS";

// The dialog plugin's page script: alert and confirm go to native dialogs (confirm answers with
// a promise, as a native dialog cannot block the page).
constexpr std::string_view kDialog = R"JS((function () {
  "use strict";
  var bridge = window.__DRAVIK__;
  if (!bridge) return;
  function text(message) { return message === undefined ? "" : String(message); }
  window.alert = function (message) {
    bridge.invoke("plugin:dialog|message", { message: text(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return bridge.invoke("plugin:dialog|confirm", { message: text(message) });
  };
})();
)JS";

// The opener plugin's page script: external links meant for a new window open outside the app.
constexpr std::string_view kOpener = R"JS((function () {
  "use strict";
  var bridge = window.__DRAVIK__;
  if (!bridge) return;
  var schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var target = event.target;
    var link = target && target.closest ? target.closest("a") : null;
    if (!link || !link.href) return;
    var url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (error) {
      return;
    }
    if (schemes.indexOf(url.protocol) < 0) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.href }).catch(function (error) {
      console.error("[opener]", error);
    });
  });
})();
)JS";

// The count of the keys the document has taken, in a script world of its own: the shell asks
// it, before it lets a press go on, whether the keys typed before the press are in
// (web_view.cpp). Counted as each key's dispatch starts; the press, sent once the answer is back,
// is taken after that dispatch ends.
constexpr std::string_view kKeyCount = R"JS((function () {
  "use strict";
  var taken = 0;
  var waiting = [];
  function count(event) {
    if (!event.isTrusted) return;
    taken++;
    var still = [];
    for (var i = 0; i < waiting.length; i++) {
      if (taken >= waiting[i].keys) waiting[i].resolve(taken);
      else still.push(waiting[i]);
    }
    waiting = still;
  }
  addEventListener("keydown", count, true);
  addEventListener("keyup", count, true);
  Object.defineProperty(globalThis, "keysTaken", {
    value: function (keys) {
      if (taken >= keys) return taken;
      return new Promise(function (resolve) { waiting.push({ keys: keys, resolve: resolve }); });
    }
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view token) {
    std::string script(kBridge);
    auto at = script.find("@TOKEN@");
    script.replace(at, 7, token);
    return script;
}

std::string_view dialog_script() {
    return kDialog;
}
std::string_view opener_script() {
    return kOpener;
}
std::string_view key_count_script() {
    return kKeyCount;
}

}  // namespace dravik::shell
