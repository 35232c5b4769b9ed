// The loader's two entry points (WebView2Loader.dll in the product) and the test's commands for the page's side:
//   "webview state"                     -> "webview state <controller and document>"
//   "webview settings"                  -> "webview settings <name>=0|1 ..."
//   "webview controller"                the held controller completions run ("hold-controller")
//   "webview fail <step> [<n>|always]"  the next run (or n, or every one) of a step fails (engine.hpp: fails)
//   "webview post <text>"               the document posts a web message
//   "webview navigate <url>"            the document navigates the window
//   "webview open <url>"                the document opens a new window
//   "webview fetch <path>"              the document requests a resource -> "webview fetched <url> <answer> <body>"
//   "webview context-menu editable|plain"  a right click in a text field or elsewhere -> "webview context-menu ..."
//   "webview process-failed render|browser"  the page's render process or the browser process ends
// and what the page sees on its own: "webview document ...", "webview loaded ...", "webview script ...",
// "webview received ...", "webview navigation-starting|navigation-cancelled|navigation-no-document ...",
// "webview error-page-completed <url>", "webview environment <n> <options>", "webview controller aborted",
// "webview controller refused browser-leaving", "webview browser-exited",
// "webview focus <reason>", "webview close parent=alive|destroyed".
#include <string>
#include <string_view>

#include "os/windows/wide_text.hpp"

#include "win32/test_control.hpp"
#include "win32/webview2/engine.hpp"

namespace webview2_double {
namespace {

int environments = 0;

constexpr IID iid_environment_options8 = {0x7c7ecf51, 0xe918, 0x5caf, {0x85, 0x3c, 0xe9, 0xa2, 0xbc, 0xc2, 0x77, 0x75}};

// One of the options' strings, freed as the caller of a getter must (WebView2.idl:3940-3942).
HRESULT read_text(HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*),
                  ICoreWebView2EnvironmentOptions* options, std::string& text) {
  LPWSTR value = nullptr;
  const HRESULT got = (options->*get)(&value);
  if (FAILED(got)) return got;
  if (value == nullptr) return E_POINTER;
  text = os::windows::to_utf8(value);
  CoTaskMemFree(value);
  return S_OK;
}

// The options as the runtime reads them when it starts (WebView2.idl:8463-8465): the strings and the single
// sign-on of the first interface (WebView2.idl:3942, 3962, 3981, 3995) and, where the object has the eighth
// interface, the scroll bars (WebView2.idl:8270-8272). A getter's failure fails the start.
HRESULT describe_options(PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options, std::string& described) {
  described = "folder=" + (data_folder != nullptr ? os::windows::to_utf8(data_folder) : std::string("(none)"));
  if (options == nullptr) return S_OK;
  std::string arguments, language, target;
  HRESULT got = read_text(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments, options, arguments);
  if (SUCCEEDED(got)) got = read_text(&ICoreWebView2EnvironmentOptions::get_Language, options, language);
  if (SUCCEEDED(got)) got = read_text(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion, options, target);
  BOOL single_sign_on = FALSE;
  if (SUCCEEDED(got)) got = options->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on);
  if (FAILED(got)) return got;
  described.append(" arguments=").append(arguments).append(" language=").append(language).append(" target=")
      .append(target).append(" single-sign-on=").append(single_sign_on ? "1" : "0");
  ICoreWebView2EnvironmentOptions8* later_options = nullptr;
  if (SUCCEEDED(options->QueryInterface(iid_environment_options8, reinterpret_cast<void**>(&later_options))) &&
      later_options != nullptr) {
    COREWEBVIEW2_SCROLLBAR_STYLE style{};
    got = later_options->get_ScrollBarStyle(&style);
    later_options->Release();
    if (FAILED(got)) return got;
    described.append(" scroll-bars=").append(std::to_string(static_cast<int>(style)));
  }
  return S_OK;
}

void command(std::string_view line) {
  const size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  const std::string argument(space == std::string_view::npos ? "" : line.substr(space + 1));
  if (verb == "controller") {
    release_held_controllers();
    return;
  }
  if (verb == "fail") {
    const size_t gap = argument.find(' ');
    const std::string step = argument.substr(0, gap);
    const std::string times = gap == std::string::npos ? "1" : argument.substr(gap + 1);
    arm(step, times == "always" ? -1 : std::stoi(times));
    report("fail " + argument + " armed");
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
STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  install_commands();
  if (handler == nullptr) return E_POINTER;
  if (fails("environment")) return E_FAIL;
  std::string described;
  if (const HRESULT read = describe_options(data_folder, options, described); FAILED(read)) return read;
  const int number = ++environments;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  later([done, number, described] {
    report("environment " + std::to_string(number) + " " + described);
    done->Invoke(S_OK, make<Environment>().get());
  });
  return S_OK;
}
