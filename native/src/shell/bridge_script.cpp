#include "bridge_script.hpp"

namespace bridge_script {
namespace {

// Listening goes through "plugin:event|listen" so that the permission table decides it like every other
// service command; the handlers themselves stay in the page, which is where events are delivered.
constexpr std::string_view script = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__VELMORA__")) return;
  const channel = @CHANNEL@;
  const listeners = new Map();

  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return channel.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  };

  const listen = (event, handler) =>
    invoke("plugin:event|listen", { event }).then((id) => {
      listeners.set(id, { event, handler });
      return () => {
        if (!listeners.delete(id)) return;
        invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
      };
    });

  const dispatch = (event, payload) => {
    for (const entry of [...listeners.values()]) {
      if (entry.event !== event) continue;
      try {
        entry.handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, "__VELMORA__", fixed(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, "__VELMORA_EVENTS__", fixed(dispatch));
})();
)JS";

constexpr std::string_view webkit_channel = "window.webkit.messageHandlers.velmora";

// WebView2's web messages carry no reply: each call gets an id, and the host posts back {"id", "reply"} with the
// reply envelope as text.
constexpr std::string_view webview2_channel = R"JS((() => {
    const webview = window.chrome.webview;
    const waiting = new Map();
    let next = 1;
    webview.addEventListener("message", (event) => {
      let message;
      try {
        message = typeof event.data === "string" ? JSON.parse(event.data) : event.data;
      } catch {
        return;
      }
      if (!message || typeof message.reply !== "string" || !waiting.has(message.id)) return;
      const settle = waiting.get(message.id);
      waiting.delete(message.id);
      settle(message.reply);
    });
    return {
      postMessage: (text) =>
        new Promise((resolve) => {
          const id = next++;
          waiting.set(id, resolve);
          webview.postMessage(JSON.stringify({ id, request: text }));
        }),
    };
  })())JS";

std::string with_channel(std::string_view channel) {
  std::string text(script);
  const std::string_view marker = "@CHANNEL@";
  text.replace(text.find(marker), marker.size(), channel);
  return text;
}

// ASCII-only JSON is a valid script expression in every engine, whatever characters the text holds.
std::string script_literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

const std::string& source() {
  static const std::string text = with_channel(webkit_channel);
  return text;
}

const std::string& webview2_source() {
  static const std::string text = with_channel(webview2_channel);
  return text;
}

std::string reply_envelope(bool ok, std::string_view value_json) {
  return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)") + std::string(value_json) + "}";
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__VELMORA_EVENTS__ && window.__VELMORA_EVENTS__(" + script_literal(std::string(event)) + "," +
         script_literal(payload) + ");";
}

}  // namespace bridge_script
