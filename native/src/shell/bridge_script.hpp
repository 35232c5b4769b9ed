#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The page's side of the bridge to the host: `window.__VELMORA__` (invoke and listen), injected before any page
// script runs, and the scripts with which the host answers and delivers events.
namespace bridge_script {

// The script message handler that carries every call: the page posts one JSON text {command, args} and gets
// back the text of reply_envelope.
inline constexpr std::string_view message_handler = "velmora";

// The whole user script, for WebKit's script message handler with replies.
const std::string& source();

// The same for WebView2, whose web messages have no replies: the page posts {"id": number, "request": text} and
// the host posts back {"id": number, "reply": text of reply_envelope} (page_protocol.hpp on Windows).
const std::string& webview2_source();

// What the handler answers for one call: {"ok": true|false, "value": <answer or error value>}. `value_json` is
// already JSON text.
std::string reply_envelope(bool ok, std::string_view value_json);

// The script that hands one event to every page listener of its name, in the order of subscription.
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace bridge_script
