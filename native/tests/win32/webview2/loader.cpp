// The loader's two entry points (WebView2Loader.dll in the product) and the test's commands for the page's side:
//   "webview state"                     -> "webview state <controller and document>"
//   "webview settings"                  -> "webview settings <name>=0|1 ..."
//   "webview controller"                the held controller completions run ("hold-controller")
//   "webview post <text>"               the document posts a web message
//   "webview navigate <url>"            the document navigates the window
//   "webview open <url>"                the document opens a new window
//   "webview fetch <path>"              the document requests a resource -> "webview fetched <url> <answer> <body>"
//   "webview context-menu editable|plain"  a right click in a text field or elsewhere -> "webview context-menu ..."
//   "webview process-failed render|browser"  the page's render process or the browser process ends
// and what the page sees on its own: "webview document ...", "webview loaded ...", "webview script ...",
// "webview received ...", "webview navigation-starting|navigation-cancelled ...", "webview environment <n>",
// "webview focus <reason>", "webview close parent=alive|destroyed".
#include <string>
#include <string_view>

#include "win32/test_control.hpp"
#include "win32/webview2/engine.hpp"

namespace webview2_double {
namespace {

int environments = 0;

void command(std::string_view line) {
  const size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  const std::string argument(space == std::string_view::npos ? "" : line.substr(space + 1));
  if (verb == "controller") {
    release_held_controllers();
    return;
  }
  Controller* controller = current_controller();
  if (controller == nullptr) {
    report("no-view");
    return;
  }
  WebView& view = controller->webview();
  if (verb == "state") {
    report("state " + controller->describe());
  } else if (verb == "settings") {
    report("settings " + view.settings().describe());
  } else if (verb == "post") {
    view.post(argument);
  } else if (verb == "navigate") {
    view.navigate(argument);
  } else if (verb == "open") {
    view.open_window(argument);
  } else if (verb == "fetch") {
    view.fetch(argument);
  } else if (verb == "context-menu") {
    view.context_menu(argument == "editable");
  } else if (verb == "process-failed" && argument == "render") {
    view.render_process_exits();
  } else if (verb == "process-failed" && argument == "browser") {
    view.browser_process_exits();
  } else {
    report("unknown " + std::string(line));
  }
}

void install_commands() {
  static const bool installed = [] {
    TestControl::add_command("webview", command);
    return true;
  }();
  (void)installed;
}

}  // namespace
}  // namespace webview2_double

using namespace webview2_double;

// WebView2.idl:8606-8607: ERROR_FILE_NOT_FOUND when no runtime is installed.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  install_commands();
  if (version == nullptr) return E_POINTER;
  *version = nullptr;
  if (switched_on("no-runtime")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return give_text(L"131.0.2903.40", version);
}

// WebView2.idl:8597: E_FAIL when the runtime cannot start. The environment arrives later, from the message loop.
STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  install_commands();
  if (handler == nullptr) return E_POINTER;
  if (switched_on("environment-fails")) return E_FAIL;
  const int number = ++environments;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  later([done, number] {
    report("environment " + std::to_string(number));
    done->Invoke(S_OK, make<Environment>().get());
  });
  return S_OK;
}
