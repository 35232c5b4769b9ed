// The page in WebView2, reached through its loader library (WebView2Loader.dll).
#include <WebView2.h>
#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "assets.hpp"
#include "bridge_script.hpp"
#include "build_context.hpp"
#include "build_info.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/windows/wide_text.hpp"
#include "page_recovery.hpp"
#include "waiting_scripts.hpp"
#include "win32/page.hpp"
#include "win32/page_protocol.hpp"
#include "win32/ui_thread.hpp"

namespace {

using os::windows::to_utf8;
using os::windows::to_wide;

// The interfaces this file implements; the SDK's header declares their ids without defining them.
constexpr IID iid_environment_completed = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr IID iid_controller_completed = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr IID iid_web_message_received = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
constexpr IID iid_web_resource_requested = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
constexpr IID iid_navigation_starting = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
constexpr IID iid_new_window_requested = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
constexpr IID iid_navigation_completed = {0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
constexpr IID iid_content_loading = {0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};
constexpr IID iid_process_failed = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
constexpr IID iid_context_menu_requested = {0x04d3fe1d, 0xab87, 0x42fb, {0xa8, 0x98, 0xda, 0x24, 0x1d, 0x35, 0xb6, 0x3c}};
constexpr IID iid_script_added = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
constexpr IID iid_browser_process_exited = {0xfa504257, 0xa216, 0x4911, {0xa8, 0x60, 0xfe, 0x88, 0x25, 0x71, 0x28, 0x61}};
// The interfaces this file asks the engine for beyond the first version's.
constexpr IID iid_settings3 = {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
constexpr IID iid_settings4 = {0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
constexpr IID iid_settings5 = {0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};
constexpr IID iid_settings6 = {0x11cb3acd, 0x9bc8, 0x43b8, {0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87}};
constexpr IID iid_environment5 = {0x319e423d, 0xe0d7, 0x4b8d, {0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17}};
constexpr IID iid_webview11 = {0x0be78e56, 0xc193, 0x4051, {0xb9, 0x43, 0x23, 0xb4, 0x60, 0xc0, 0x8b, 0xdb}};
constexpr IID iid_environment_options = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
constexpr IID iid_environment_options8 = {0x7c7ecf51, 0xe918, 0x5caf, {0x85, 0x3c, 0xe9, 0xa2, 0xbc, 0xc2, 0x77, 0x75}};
// The flavour whose engine settings the view takes: the build's own, or the shipped one in the test build of the
// host that checks those.
#ifdef VELMORA_VIEW_SHIPPED_FLAVOUR
constexpr std::string_view flavour = "prod";
#else
constexpr std::string_view flavour = build_info::environment;
#endif
// The browser version this SDK was built against (the SDK's own options helper sends the same).
constexpr wchar_t target_browser_version[] = L"131.0.2903.40";
// How long a rebuild waits for the old browser's processes to be gone before it tries all the same.
constexpr std::chrono::seconds browser_exit_limit{5};

template <class T>
struct Com {
  T* pointer = nullptr;
  Com() = default;
  explicit Com(T* owned) : pointer(owned) {}
  Com(Com&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  Com& operator=(Com&& other) noexcept {
    reset();
    pointer = std::exchange(other.pointer, nullptr);
    return *this;
  }
  ~Com() { reset(); }
  // A reference of our own to the caller's object.
  static Com share(T* object) {
    if (object != nullptr) object->AddRef();
    return Com(object);
  }
  void reset() {
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
  }
  T** out() { return &pointer; }
  T* operator->() const { return pointer; }
  operator T*() const { return pointer; }
};

// A COM callback object around a function.
template <class Interface, const IID& id, class... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> invoke) : invoke_(std::move(invoke)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
    if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, id)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  std::function<HRESULT(Args...)> invoke_;
  std::atomic<ULONG> references_{1};
};

// The caller's reference goes when the result does; the engine keeps its own.
template <class Interface, const IID& id, class... Args>
Com<Interface> handler(std::type_identity_t<std::function<HRESULT(Args...)>> invoke) {
  return Com<Interface>(new Handler<Interface, id, Args...>(std::move(invoke)));
}

// The object's later interface, or nothing where the engine predates it.
template <class T>
Com<T> query(IUnknown* object, const IID& id) {
  Com<T> result;
  if (object != nullptr) object->QueryInterface(id, reinterpret_cast<void**>(result.out()));
  return result;
}

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// The environment's options: the browser version asked for and, through the eighth options interface, the
// overlay scroll bars.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions8 {
 public:
  explicit EnvironmentOptions(const page_protocol::EngineSettings& settings)
      : arguments_(to_wide(settings.additional_browser_arguments)),
        scroll_bars_(settings.overlay_scroll_bars ? COREWEBVIEW2_SCROLLBAR_STYLE_FLUENT_OVERLAY
                                                  : COREWEBVIEW2_SCROLLBAR_STYLE_DEFAULT) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
    if (IsEqualIID(requested, IID_IUnknown) || IsEqualIID(requested, iid_environment_options)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(requested, iid_environment_options8)) {
      *object = static_cast<ICoreWebView2EnvironmentOptions8*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy_out(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_browser_version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE* value) override {
    *value = scroll_bars_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ScrollBarStyle(COREWEBVIEW2_SCROLLBAR_STYLE value) override {
    scroll_bars_ = value;
    return S_OK;
  }

 private:
  std::wstring arguments_;
  COREWEBVIEW2_SCROLLBAR_STYLE scroll_bars_;
  std::atomic<ULONG> references_{1};
};

std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string utf8 = to_utf8(text);
  CoTaskMemFree(text);
  return utf8;
}

std::string hresult_text(HRESULT result) { return os::error_text(static_cast<int>(result)); }

// A call that answered success without its object failed all the same.
HRESULT outcome(HRESULT result, const void* object) { return FAILED(result) || object != nullptr ? result : E_POINTER; }

// The engine's own cache and state: beside the program's data, never beside the executable.
std::wstring user_data_folder() {
  std::filesystem::path base = os::env_path("LOCALAPPDATA").value_or(os::fallback_data_root());
  return (base / std::string(build_context::identifier) / "WebView2").wstring();
}

class WebView2Page final : public Page {
 public:
  WebView2Page(HWND window, Host host)
      : window_(window), host_(std::move(host)), settings_(page_protocol::engine_settings(flavour)) {}

  ~WebView2Page() override { close(); }

  // The environment, then the controller and its web view, then the page; again after the browser process has
  // gone. Every answer comes later, from the message loop.
  void start() {
    const unsigned generation = generation_;
    auto* options = new EnvironmentOptions(settings_);
    const HRESULT started = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, user_data_folder().c_str(), options,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, iid_environment_completed, HRESULT,
                ICoreWebView2Environment*>([this, generation](HRESULT result, ICoreWebView2Environment* environment) {
          if (generation == generation_) on_environment(result, environment);
          return S_OK;
        }));
    options->Release();
    succeeded(started, "环境");
  }

  void evaluate(const std::string& script) override {
    // A script run before the page's document exists would run in the document that is about to be replaced.
    if (!document_ready_) {
      queued_.add(script);
      return;
    }
    webview_->ExecuteScript(to_wide(script).c_str(), nullptr);
  }

  void resize(const RECT& bounds) override {
    bounds_ = bounds;
    if (controller_) controller_->put_Bounds(bounds);
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void set_visible(bool visible) override {
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }

  void moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void close() override {
    ++generation_;
    ++*document_;
    document_ready_ = false;
    bridge_ready_ = false;
    if (controller_) controller_->Close();
    webview_.reset();
    controller_.reset();
    environment_.reset();
  }

 private:
  // A step of building the view that failed would leave a blank window: the host tells the user and ends instead.
  // While the view is built again after its browser process ended, the step may have come too early for the old
  // browser's leftovers: the failure counts as one more of the engine's, and the rebuild starts over.
  bool succeeded(HRESULT result, const char* what) {
    if (SUCCEEDED(result)) return true;
    if (rebuilding_) {
      close();
      if (!recovery_.recover(PageRecovery::Clock::now())) {
        give_up(std::string(page_keeps_failing_message));
        return false;
      }
      const unsigned generation = generation_;
      ui_thread::post([this, generation] {
        if (generation == generation_) rebuild();
      });
      return false;
    }
    std::string message = "Velmora 无法启动 WebView2：无法创建 WebView2 ";
    message.append(what).append("：").append(hresult_text(result));
    give_up(message);
    return false;
  }

  // The view is closed first: nothing of it reaches the host while the host ends.
  void give_up(const std::string& message) {
    rebuilding_ = false;
    left_browser_.reset();
    left_environment_.reset();
    close();
    host_.failed(message);
  }

  // The engine anew, once the browser process that has gone has also let go of the user data folder
  // (BrowserProcessExited, which may come before or after ProcessFailed), or once the wait has lasted too long.
  // Each retry waits again for as long, so that a browser slow to go does not use up the bound at once.
  void rebuild() {
    close();
    if (!left_browser_ || left_browser_->exited) {
      left_browser_.reset();
      left_environment_.reset();
      start();
      return;
    }
    const unsigned generation = generation_;
    left_browser_->on_exit = [this, generation] {
      if (generation == generation_) rebuild();
    };
    ui_thread::post_after(browser_exit_limit, [this, generation] {
      if (generation != generation_) return;
      left_browser_->on_exit = nullptr;
      start();
    });
  }

  void on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (!succeeded(outcome(result, environment), "环境")) return;
    environment_ = Com<ICoreWebView2Environment>::share(environment);
    watch_browser(environment);
    const unsigned generation = generation_;
    succeeded(environment->CreateCoreWebView2Controller(
                  window_, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, iid_controller_completed,
                                   HRESULT, ICoreWebView2Controller*>(
                               [this, generation](HRESULT created, ICoreWebView2Controller* controller) {
                                 if (generation == generation_) {
                                   on_controller(created, controller);
                                 } else if (controller != nullptr) {
                                   controller->Close();
                                 }
                                 return S_OK;
                               })),
              "视图");
  }

  void on_controller(HRESULT created, ICoreWebView2Controller* controller) {
    if (!succeeded(outcome(created, controller), "视图")) return;
    controller_ = Com<ICoreWebView2Controller>::share(controller);
    controller_->put_Bounds(bounds_);
    controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    const HRESULT got = controller_->get_CoreWebView2(webview_.out());
    if (!succeeded(outcome(got, webview_.pointer), "页面")) return;
    restrict_to_the_application();
    if (!listen()) return;
    const std::wstring filter = to_wide(std::string(page_protocol::origin) + "/*");
    if (!succeeded(webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
                   "页面资源")) {
      return;
    }
    // The bridge script is ready only once this call's handler has run; the page is loaded from there, so that
    // its first document already has window.__VELMORA__.
    const unsigned generation = generation_;
    const HRESULT added = webview_->AddScriptToExecuteOnDocumentCreated(
        to_wide(bridge_script::webview2_source()).c_str(),
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, iid_script_added, HRESULT, LPCWSTR>(
            [this, generation](HRESULT result, LPCWSTR) {
              if (generation == generation_ && succeeded(result, "桥接脚本")) {
                bridge_ready_ = true;
                load_page();
              }
              return S_OK;
            }));
    if (!succeeded(added, "桥接脚本")) return;
    // The window took the focus before the view existed: keys typed from now on go to the page.
    if (GetForegroundWindow() == window_) focus();
  }

  // Whether this environment's browser processes are all gone. An engine that predates the event is not waited for.
  void watch_browser(ICoreWebView2Environment* environment) {
    browser_ = {};
    Com<ICoreWebView2Environment5> watched = query<ICoreWebView2Environment5>(environment, iid_environment5);
    if (!watched) return;
    auto browser = std::make_shared<Browser>();
    EventRegistrationToken token{};
    const HRESULT added = watched->add_BrowserProcessExited(
        handler<ICoreWebView2BrowserProcessExitedEventHandler, iid_browser_process_exited, ICoreWebView2Environment*,
                ICoreWebView2BrowserProcessExitedEventArgs*>(
            [browser](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
              browser->exited = true;
              if (browser->on_exit) ui_thread::post(std::exchange(browser->on_exit, nullptr));
              return S_OK;
            }),
        &token);
    if (SUCCEEDED(added)) browser_ = {std::move(browser), std::move(watched)};
  }

  void load_page() { succeeded(webview_->Navigate(to_wide(page_protocol::page_url()).c_str()), "页面导航"); }

  // The window is an application, not a browser (page_protocol::EngineSettings).
  void restrict_to_the_application() {
    Com<ICoreWebView2Settings> settings;
    webview_->get_Settings(settings.out());
    if (settings) {
      const BOOL dev_tools = settings_.dev_tools ? TRUE : FALSE;
      settings->put_AreDevToolsEnabled(dev_tools);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_IsZoomControlEnabled(FALSE);
      // The later settings interfaces come with later runtimes; where one is missing, its settings keep the
      // runtime's defaults.
      if (Com<ICoreWebView2Settings3> keys = query<ICoreWebView2Settings3>(settings, iid_settings3)) {
        keys->put_AreBrowserAcceleratorKeysEnabled(dev_tools);
      }
      if (Com<ICoreWebView2Settings4> autofill = query<ICoreWebView2Settings4>(settings, iid_settings4)) {
        autofill->put_IsGeneralAutofillEnabled(FALSE);
      }
      if (Com<ICoreWebView2Settings5> pinch = query<ICoreWebView2Settings5>(settings, iid_settings5)) {
        pinch->put_IsPinchZoomEnabled(FALSE);
      }
      if (Com<ICoreWebView2Settings6> swipe = query<ICoreWebView2Settings6>(settings, iid_settings6)) {
        swipe->put_IsSwipeNavigationEnabled(FALSE);
      }
    }
    // Before ContextMenuRequested (ICoreWebView2_11) the default menu stays whole: turning menus off would take
    // the text fields' cut, copy and paste along.
    if (Com<ICoreWebView2_11> menus = query<ICoreWebView2_11>(webview_, iid_webview11)) {
      EventRegistrationToken token{};
      menus->add_ContextMenuRequested(
          handler<ICoreWebView2ContextMenuRequestedEventHandler, iid_context_menu_requested, ICoreWebView2*,
                  ICoreWebView2ContextMenuRequestedEventArgs*>(
              [this](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) { return trim_menu(args); }),
          &token);
    }
  }

  bool listen() {
    return listen_to<iid_web_resource_requested>(&ICoreWebView2::add_WebResourceRequested, &WebView2Page::serve,
                                                 "页面资源") &&
           listen_to<iid_web_message_received>(&ICoreWebView2::add_WebMessageReceived, &WebView2Page::receive,
                                               "页面消息") &&
           listen_to<iid_navigation_starting>(&ICoreWebView2::add_NavigationStarting,
                                              &WebView2Page::on_navigation_starting, "页面导航") &&
           listen_to<iid_content_loading>(&ICoreWebView2::add_ContentLoading, &WebView2Page::on_content_loading,
                                          "页面导航") &&
           listen_to<iid_navigation_completed>(&ICoreWebView2::add_NavigationCompleted,
                                               &WebView2Page::on_navigation_completed, "页面导航") &&
           listen_to<iid_new_window_requested>(&ICoreWebView2::add_NewWindowRequested, &WebView2Page::on_new_window,
                                               "页面导航") &&
           listen_to<iid_process_failed>(&ICoreWebView2::add_ProcessFailed, &WebView2Page::on_process_failed,
                                         "进程监视");
  }

  // One of the view's events handed to one of our members; a refused registration is reported under `what`.
  template <const IID& id, class EventHandler, class Args>
  bool listen_to(HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(EventHandler*, EventRegistrationToken*),
                 HRESULT (WebView2Page::*on)(Args*), const char* what) {
    EventRegistrationToken token{};
    auto invoke = [this, on](ICoreWebView2*, Args* args) { return (this->*on)(args); };
    return succeeded((webview_.pointer->*add)(handler<EventHandler, id, ICoreWebView2*, Args*>(invoke), &token), what);
  }

  // The window shows our own page and nothing else; web pages go to the user's browser.
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const std::string target = take_text(uri);
    switch (page_protocol::navigation_for(target)) {
      case page_protocol::Navigation::load:
        // The document stays until content arrives (on_content_loading): a navigation that brings none (a 204
        // answer, a download, one stopped) leaves the page as it was, still listening.
        args->get_NavigationId(&newest_navigation_);
        break;
      case page_protocol::Navigation::browser:
        args->put_Cancel(TRUE);
        host_.open_in_browser(target);
        break;
      case page_protocol::Navigation::refuse:
        args->put_Cancel(TRUE);
        break;
    }
    return S_OK;
  }

  // A new document, the engine's error page included: scripts wait for it, and what the old one asked is not
  // answered to it. Content of any navigation but the newest that started (the error page of a render process that
  // ended, arriving after the page was asked for again) never becomes the document; the ids are only said to name
  // a navigation, not to grow, so they are compared for equality.
  HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args) {
    UINT64 navigation = 0;
    if (SUCCEEDED(args->get_NavigationId(&navigation)) && navigation != newest_navigation_) return S_OK;
    ++*document_;
    document_ready_ = false;
    return S_OK;
  }

  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    LPWSTR source = nullptr;
    webview_->get_Source(&source);
    if (success == FALSE || !page_protocol::is_local(take_text(source))) return S_OK;
    rebuilding_ = false;
    document_ready_ = true;
    for (const std::string& script : queued_.take()) webview_->ExecuteScript(to_wide(script).c_str(), nullptr);
    return S_OK;
  }

  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const std::string target = take_text(uri);
    if (page_protocol::navigation_for(target) == page_protocol::Navigation::browser) host_.open_in_browser(target);
    return S_OK;
  }

  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
    if (!recovery_.recover(PageRecovery::Clock::now())) {
      give_up(std::string(page_keeps_failing_message));
      return S_OK;
    }
    // The page's document is gone with its process. The host is told, and the page brought back, once this event
    // has returned: the host waits for what the old document may have started.
    ++*document_;
    document_ready_ = false;
    const unsigned generation = generation_;
    if (browser) {
      // The web view is closed for good: everything is built again, from the environment on. The page's start-up
      // then reads the native state afresh.
      ui_thread::post([this, generation] {
        if (generation != generation_) return;
        left_browser_ = browser_.state;
        left_environment_ = std::move(browser_.environment);
        close();
        host_.page_lost();
        rebuilding_ = true;
        rebuild();
      });
    } else {
      // An error page stands in the page's place (and a Reload would reload it, or about:blank before the page's
      // first document): the page is asked for by its own address. Before the bridge script is ready, its handler
      // does that.
      ui_thread::post([this, generation] {
        if (generation != generation_) return;
        host_.page_lost();
        if (bridge_ready_) load_page();
      });
    }
    return S_OK;
  }

  HRESULT trim_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    Com<ICoreWebView2ContextMenuTarget> target;
    args->get_ContextMenuTarget(target.out());
    BOOL editable = FALSE;
    if (target) target->get_IsEditable(&editable);
    Com<ICoreWebView2ContextMenuItemCollection> items;
    args->get_MenuItems(items.out());
    UINT32 count = 0;
    if (items) items->get_Count(&count);
    for (UINT32 index = count; index-- > 0;) {
      Com<ICoreWebView2ContextMenuItem> item;
      items->GetValueAtIndex(index, item.out());
      LPWSTR name = nullptr;
      if (item) item->get_Name(&name);
      if (!page_protocol::keeps_menu_entry(take_text(name), editable != FALSE, settings_)) {
        items->RemoveValueAtIndex(index);
      }
    }
    UINT32 left = 0;
    if (items) items->get_Count(&left);
    // Nothing left to offer: no menu at all rather than an empty one.
    if (left == 0) args->put_Handled(TRUE);
    return S_OK;
  }

  HRESULT serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    args->get_Request(request.out());
    if (!request) return S_OK;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const std::optional<std::string> path = page_protocol::request_path(take_text(uri));
    if (!path) return S_OK;
    Result<assets::Served> served = assets::serve(assets::embedded_table(), *path);
    Com<IStream> body;
    int status = 404;
    std::string headers;
    if (served) {
      const std::string& bytes = served.value().bytes;
      body.pointer = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
      status = 200;
      headers = "Content-Type: " + std::string(served.value().content_type);
    }
    Com<ICoreWebView2WebResourceResponse> response;
    environment_->CreateWebResourceResponse(body.pointer, status, status == 200 ? L"OK" : L"Not Found",
                                            to_wide(headers).c_str(), response.out());
    if (response) args->put_Response(response.pointer);
    return S_OK;
  }

  HRESULT receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only our own page speaks to the host; a document from anywhere else (about:blank too) is not heard.
    LPWSTR source = nullptr;
    args->get_Source(&source);
    if (!page_protocol::is_local(take_text(source))) return S_OK;
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
    std::optional<page_protocol::Call> call = page_protocol::parse_call(take_text(text));
    if (!call) return S_OK;
    const std::uint64_t id = call->id;
    ICoreWebView2* webview = webview_.pointer;
    webview->AddRef();
    // Each document numbers its calls from 1: an answer goes only to the document that asked.
    host_.on_call(call->request, [webview, id, document = document_, asked = *document_](commands::Answer answer) {
      ui_thread::run_or_post([webview, id, document, asked, answer = std::move(answer)] {
        if (*document == asked) {
          const std::string envelope = bridge_script::reply_envelope(answer.ok, answer.json);
          webview->PostWebMessageAsString(to_wide(page_protocol::reply_message(id, envelope)).c_str());
        }
        webview->Release();
      });
    });
    return S_OK;
  }

  HWND window_;
  Host host_;
  const page_protocol::EngineSettings settings_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
  RECT bounds_{};
  bool visible_ = true;
  // Whether the page's own document has loaded, so that scripts reach it; they wait in `queued_` until it has.
  bool document_ready_ = false;
  WaitingScripts queued_;
  // Counts the views closed: an answer meant for a closed one is dropped.
  unsigned generation_ = 0;
  // Counts the documents the view has shown (and the views closed); shared with the answers under way, which
  // are read on the UI thread only.
  std::shared_ptr<std::uint64_t> document_ = std::make_shared<std::uint64_t>(0);
  // The engine's failures (either process, and a failed step of building it again): the third within a minute ends
  // the program.
  PageRecovery recovery_;
  // Whether the bridge script is ready in the current web view, so that the page can be navigated to.
  bool bridge_ready_ = false;
  // The newest navigation to the page's own origin that started (NavigationStarting).
  UINT64 newest_navigation_ = 0;
  // The browser processes of the current environment, watched for their exit.
  struct Browser {
    bool exited = false;
    // Runs (posted) once they are gone.
    std::function<void()> on_exit;
  };
  struct WatchedBrowser {
    std::shared_ptr<Browser> state;
    Com<ICoreWebView2Environment5> environment;
  } browser_;
  // A browser process that ended and whose exit the rebuild waits for; its environment is kept until then, as it
  // raises the event.
  std::shared_ptr<Browser> left_browser_;
  Com<ICoreWebView2Environment5> left_environment_;
  // From a browser process's end until the page is back: a failed step is retried rather than the end.
  bool rebuilding_ = false;
};

}  // namespace

Result<std::string> Page::engine_version() {
  LPWSTR version = nullptr;
  const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  if (FAILED(result) || version == nullptr) {
    return fail(FAILED(result) ? hresult_text(result) : std::string("没有安装 WebView2 运行时"));
  }
  return take_text(version);
}

std::unique_ptr<Page> Page::create(HWND window, Host host) {
  auto page = std::make_unique<WebView2Page>(window, std::move(host));
  page->start();
  return page;
}
