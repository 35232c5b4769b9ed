#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How the Windows host serves and talks to the page in WebView2: the page's fixed origin, which requests are the
// shell's own, the web-message envelope of a call and its reply, and the engine's settings.
namespace page_protocol {

// An https origin, answered by the host through resource-request interception and never by the network: the page
// is a secure context (the Web Crypto digest of the browser sign-in and the clipboard need one).
inline constexpr std::string_view origin = "https://velmora.localhost";

// The page document's address: the origin, "/" and the window's page ("index.html").
std::string page_url();

// Whether the address lies under the page's own origin (the shell's local content).
bool is_local(std::string_view uri);

// The path that a request to the page's origin asks for (without query or fragment); nothing for another origin.
std::optional<std::string> request_path(std::string_view uri);

// One call as the bridge posts it: {"id": positive integer, "request": text}.
struct Call {
  std::uint64_t id = 0;
  std::string request;
};
std::optional<Call> parse_call(std::string_view message);

// What the host posts back for the call: {"id": id, "reply": envelope}.
std::string reply_message(std::uint64_t id, std::string_view envelope);

// What a top-level navigation of the view leads to: our own page (and the empty document) load in the window,
// web pages go to the user's browser, everything else is refused.
enum class Navigation { load, browser, refuse };
Navigation navigation_for(std::string_view uri);

// The engine's settings. The window is an application, not a browser: no zoom, no swipe navigation, no autofill
// suggestions and a context menu of the editing entries alone, in every build.
struct EngineSettings {
  // The developer tools with the browser's keys (reload, find, print, zoom, F12) and the context menu's entry
  // that open them: only outside the shipped build.
  bool dev_tools;
  bool overlay_scroll_bars;  // scroll bars drawn over the page, as WebKitGTK does, so they take no width
  std::string_view additional_browser_arguments;
};
// The settings of a build of the environment word ("prod", "uat", "dev").
EngineSettings engine_settings(std::string_view environment);

// Whether the context menu keeps the default entry of this name (the engine's unlocalized name): the editing
// entries in a text field, and the developer tools' entry when they are on.
bool keeps_menu_entry(std::string_view name, bool editable, const EngineSettings& settings);

}  // namespace page_protocol
