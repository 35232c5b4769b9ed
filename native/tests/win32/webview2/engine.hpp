#pragma once
// The WebView2 double: the environment, the controller and the web view that webview2_page.cpp drives, with a
// scripted "page" inside that a test moves from the page's side (loader.cpp). Each behaviour the view relies on is
// modelled as WebView2.idl (the pinned SDK's) states it, and cites the line.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview2_stubs.hpp"
#include "win32/webview2/com.hpp"

namespace webview2_double {

// The test's switches, VELMORA_TEST_WEBVIEW2 (words separated by commas):
//   "no-runtime"              GetAvailableCoreWebView2BrowserVersionString finds no runtime
//   "<step>-fails"            the step fails every time (the steps are those of `fails`)
//   "hold-controller"         the controller's completion waits for the test's "webview controller"
//   "browser-exit-first"      a failed browser's BrowserProcessExited comes before its ProcessFailed; by default
//                             it comes right after ProcessFailed's handlers have returned
//   "browser-exit-slow"       ... a second after ProcessFailed
//   "browser-exit-late"       ... only once a controller's creation has failed for want of it
//   "error-page-late"         a failed render process's error page arrives after the next document of the page
bool switched_on(std::string_view word);
// Whether this run of `step` fails, by its switch or by the test's "webview fail <step> [times|always]" (once
// by default). The steps:
//   "environment"      CreateCoreWebView2EnvironmentWithOptions fails at once
//   "controller-call"  CreateCoreWebView2Controller fails at once
//   "controller"       the controller's completion handler gets a failure
//   "filter"           AddWebResourceRequestedFilter fails
//   "script"           the completion handler of AddScriptToExecuteOnDocumentCreated gets a failure
//   "navigate"         Navigate fails
//   "document"         a navigation that has started brings no document (a 204 answer, a download, a stop)
//   "render"           the render process exits once a document of the page has loaded
//   "render-early"     the render process exits once a navigation has started, before its document
//   "browser"          the browser process exits once a document of the page has loaded
bool fails(std::string_view step);
// The next `times` runs of `step` fail; a negative count, every run.
void arm(const std::string& step, int times);
// One line on the test control: "webview <line>".
void report(const std::string& line);
// The engine's work is asynchronous (the environment, WebView2.idl:8459; the controller, WebView2.idl:3794; the
// document-created script, WebView2.idl:2206; a script's run, WebView2.idl:2248; NavigationStarting,
// WebView2.idl:1996-1997): its handlers run later, from the calling thread's message loop, never inside the call.
void later(std::function<void()> work);

// The handlers of one event, in the order they were added.
template <class Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++next_;
    list_.emplace_back(Ref<Handler>(handler));
    return S_OK;
  }
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    const std::vector<Ref<Handler>> now = list_;  // a handler may close the view
    for (const Ref<Handler>& handler : now) handler->Invoke(sender, args);
  }
  void clear() { list_.clear(); }

 private:
  std::vector<Ref<Handler>> list_;
  INT64 next_ = 0;
};

class Settings final : public Object<ICoreWebView2Settings6Stub> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override { return set(web_messages, value); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override { return set(status_bar, value); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override { return set(dev_tools, value); }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override { return set(host_objects, value); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override { return set(zoom_control, value); }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    return set(accelerator_keys, value);
  }
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) override { return set(general_autofill, value); }
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) override { return set(pinch_zoom, value); }
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) override { return set(swipe_navigation, value); }

  // "settings web-messages=1 ..." for the test.
  std::string describe() const;

  // Every default is TRUE: WebView2.idl:3290, 3318, 3327, 3345, 3357, 9737, 3416, 9763, 9789 in this order.
  bool web_messages = true;
  bool status_bar = true;
  bool dev_tools = true;
  bool host_objects = true;
  bool zoom_control = true;
  bool accelerator_keys = true;
  bool general_autofill = true;
  bool pinch_zoom = true;
  bool swipe_navigation = true;

 private:
  static HRESULT set(bool& setting, BOOL value) {
    setting = value != FALSE;
    return S_OK;
  }
};

// What the page received for one request: status 0 when no filter took it (it would have gone to the network).
struct Served {
  int status = 0;
  std::string content_type;
  std::string body;
};

class WebView final : public Object<ICoreWebView2_11Stub> {
 public:
  WebView();

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                    EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;

  // The page's side, as the test drives it.
  void post(const std::string& message);
  void navigate(const std::string& url);
  void open_window(const std::string& url);
  void fetch(const std::string& path);
  void context_menu(bool editable);
  void render_process_exits();
  void browser_process_exits();
  std::string describe() const;
  const Settings& settings() const { return *settings_; }

  // The Closed state: calls fail and handlers are let go (WebView2.idl:3683-3685).
  void close();
  bool closed() const { return closed_; }

 private:
  struct Document {
    std::string url;
    bool bridge;  // the page's bridge script ran before the document's own scripts
  };
  struct Navigation {
    std::string url;
    bool bridge;
    UINT64 id;
    bool started = false;
    std::vector<std::pair<std::string, Ref<ICoreWebView2ExecuteScriptCompletedHandler>>> scripts;
  };
  struct Script {
    std::string text;
    bool ready = false;
  };

  // The error page of a render process that failed, held back until the next document of the page has come.
  struct ErrorPage {
    std::string url;
    UINT64 navigation;
  };

  void begin(const std::string& url);
  void show_error_page(const ErrorPage& error_page);
  void start(const std::shared_ptr<Navigation>& navigation);
  void load(const std::shared_ptr<Navigation>& navigation);
  // A new document's content arrives (ContentLoading).
  void show(std::shared_ptr<const Document> document, UINT64 navigation, bool error_page);
  void complete(bool success);
  void run_script(const Document& document, const std::string& script);
  Served request(const std::string& url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  bool filtered(const std::string& url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
  bool bridge_ready() const;

  Ref<Settings> settings_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_requested_;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  std::vector<Script> scripts_;
  std::shared_ptr<const Document> document_;
  std::shared_ptr<Navigation> navigation_;
  UINT64 navigations_ = 0;
  std::optional<ErrorPage> late_error_page_;
  bool closed_ = false;
};

class Environment;

class Controller final : public Object<ICoreWebView2ControllerStub> {
 public:
  Controller(HWND parent, HWND view_window, Environment* environment);
  ~Controller() override;

  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;

  WebView& webview() const { return *webview_; }
  Environment& environment() const { return *environment_; }
  // The browser process is gone: the Closed state without a Close call.
  void shut();
  std::string describe() const;

 private:
  HWND parent_;
  // The engine's child window in the parent (WebView2.idl:3797-3798); keyboard focus for the page goes there.
  HWND view_window_;
  Ref<Environment> environment_;
  Ref<WebView> webview_;
  RECT bounds_{};
  bool visible_ = true;
  int focus_calls_ = 0;
  int position_notices_ = 0;
  bool close_called_ = false;
  bool closed_ = false;
};

class Environment final : public Object<ICoreWebView2Environment5Stub> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                     EventRegistrationToken* token) override;

  // The browser process failed: its leftovers (the user data folder among them) stay until its exit is raised.
  void browser_fails();
  // Its processes are all gone: BrowserProcessExited.
  void browser_exits();

 private:
  Handlers<ICoreWebView2BrowserProcessExitedEventHandler> browser_process_exited_;
  bool leaving_ = false;
};

// The newest controller that is not closed: the one the test's page commands reach.
Controller* current_controller();
// Controller completions held back by "hold-controller", run by the test's "webview controller".
void release_held_controllers();

}  // namespace webview2_double
