#include "win32/webview2/engine.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <utility>

#include "bridge_script.hpp"
#include "os/windows/wide_text.hpp"
#include "win32/test_control.hpp"
#include "win32/ui_thread.hpp"
#include "win32/webview2/event_args.hpp"

namespace webview2_double {
namespace {

using os::windows::to_utf8;
using os::windows::to_wide;

// After Close "most methods will fail" (WebView2.idl:3683); this is the failure the engine uses for a call made
// in the wrong state.
const HRESULT closed_failure = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

Controller* newest = nullptr;
std::vector<std::function<void()>> held;
// The environments whose browser process failed and has not yet exited: all share the one user data folder, which
// is free again only once BrowserProcessExited is raised (WebView2.idl:7981-7985).
std::vector<Ref<Environment>> leaving;
// The failures the test armed, by step: how many runs are left to fail, negative for every run.
std::map<std::string, int, std::less<>> armed;

std::string flag(bool value) { return value ? "1" : "0"; }

// The filter's wildcard: "*" any run of characters, "?" one (WebView2.idl:2660-2662), over the whole URI without
// its fragment (WebView2.idl:2668-2669).
bool wildcard(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (wildcard(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() != L'?' && pattern.front() != text.front()) return false;
  return wildcard(pattern.substr(1), text.substr(1));
}

std::string header_value(const std::wstring& headers, std::string_view name) {
  const std::string text = to_utf8(headers);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon != std::string::npos && line.compare(0, colon, name) == 0) {
      const size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
    start = end + 1;
  }
  return {};
}

// WebView2.idl:6756-6761: the content is read as IStream's Read gives it, from where the stream stands, until the
// data is exhausted; a stream left at its end is an empty body.
std::string read_all(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) bytes.append(buffer, got);
  return bytes;
}

std::string origin_of(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t path = url.find('/', scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

std::string resolve(const std::string& base, const std::string& reference) {
  if (reference.find("://") != std::string::npos) return reference;
  if (!reference.empty() && reference.front() == '/') return origin_of(base) + reference;
  return base.substr(0, base.rfind('/') + 1) + reference;
}

// The document's script and stylesheet, as the page's own markup names them.
std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> subresources(const std::string& html) {
  static const std::regex script(R"re(<script\b[^>]*\bsrc="([^"]+)")re", std::regex::icase);
  static const std::regex stylesheet(R"re(<link\b[^>]*\bhref="([^"]+)")re", std::regex::icase);
  std::vector<std::pair<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    found.emplace_back((*it)[1].str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
  }
  for (auto it = std::sregex_iterator(html.begin(), html.end(), stylesheet); it != std::sregex_iterator(); ++it) {
    found.emplace_back((*it)[1].str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET);
  }
  return found;
}

// A controller's creation under way, as its child window knows it.
struct Creation {
  Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
  bool finished = false;
};

LRESULT CALLBACK view_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* creation = reinterpret_cast<std::shared_ptr<Creation>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_DESTROY && creation != nullptr && !(*creation)->finished) {
    (*creation)->finished = true;
    report("controller aborted");
    (*creation)->done->Invoke(E_ABORT, nullptr);
  } else if (message == WM_NCDESTROY && creation != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete creation;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::string answer_of(const Served& served) {
  if (served.status == 0) return "network";
  return std::to_string(served.status) + " " + served.content_type + " " + std::to_string(served.body.size());
}

}  // namespace

bool switched_on(std::string_view word) {
  const char* value = std::getenv("VELMORA_TEST_WEBVIEW2");
  if (value == nullptr) return false;
  std::string_view words(value);
  while (!words.empty()) {
    const size_t comma = words.find(',');
    if (words.substr(0, comma) == word) return true;
    if (comma == std::string_view::npos) break;
    words.remove_prefix(comma + 1);
  }
  return false;
}

bool fails(std::string_view step) {
  if (switched_on(std::string(step) + "-fails")) return true;
  const auto found = armed.find(step);
  if (found == armed.end() || found->second == 0) return false;
  if (found->second > 0) --found->second;
  return true;
}

void arm(const std::string& step, int times) { armed[step] = times; }

void report(const std::string& line) { TestControl::report("webview " + line); }

void later(std::function<void()> work) { ui_thread::post(std::move(work)); }

std::string Settings::describe() const {
  return "web-messages=" + flag(web_messages) + " status-bar=" + flag(status_bar) + " dev-tools=" + flag(dev_tools) +
         " host-objects=" + flag(host_objects) + " zoom-control=" + flag(zoom_control) +
         " accelerator-keys=" + flag(accelerator_keys) + " general-autofill=" + flag(general_autofill) +
         " pinch-zoom=" + flag(pinch_zoom) + " swipe-navigation=" + flag(swipe_navigation);
}

// A new web view shows the empty document "about:blank", made before any script was added.
WebView::WebView() : settings_(make<Settings>()), document_(std::make_shared<Document>(Document{"about:blank", false})) {}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (closed_) return closed_failure;
  return settings_.give(settings);
}

// WebView2.idl:1980: "The URI of the current top level document."
HRESULT WebView::get_Source(LPWSTR* uri) {
  if (closed_) return closed_failure;
  return give_text(to_wide(document_->url), uri);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (closed_) return closed_failure;
  if (fails("navigate") || uri == nullptr) return E_INVALIDARG;
  begin(to_utf8(uri));
  return S_OK;
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
  if (closed_) return closed_failure;
  return navigation_starting_.add(handler, token);
}

HRESULT WebView::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token) {
  if (closed_) return closed_failure;
  return content_loading_.add(handler, token);
}

HRESULT WebView::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                         EventRegistrationToken* token) {
  if (closed_) return closed_failure;
  return navigation_completed_.add(handler, token);
}

HRESULT WebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) {
  if (closed_) return closed_failure;
  return process_failed_.add(handler, token);
}

// WebView2.idl:2206-2208: the call "runs asynchronously, and you must wait for the completion handler to finish
// before the injected script is ready to run". Here the script is ready when its handler is called, and it applies
// to every navigation that starts from then on, never to one that started before.
HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (closed_) return closed_failure;
  if (script == nullptr) return E_INVALIDARG;
  scripts_.push_back(Script{to_utf8(script), false});
  const size_t index = scripts_.size() - 1;
  Ref<WebView> self(this);
  Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
  later([self, index, done] {
    if (self->closed_) return;
    if (fails("script")) {
      if (done) done->Invoke(E_FAIL, nullptr);
      return;
    }
    self->scripts_[index].ready = true;
    if (done) done->Invoke(S_OK, std::to_wstring(index + 1).c_str());
  });
  return S_OK;
}

// WebView2.idl:2248-2251: the script runs later in the current top-level document, unless it is run after
// NavigationStarting during a navigation: then it runs in the new document when that is loaded.
HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  if (closed_) return closed_failure;
  if (script == nullptr) return E_INVALIDARG;
  Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
  if (navigation_ && navigation_->started) {
    navigation_->scripts.emplace_back(to_utf8(script), done);
    return S_OK;
  }
  Ref<WebView> self(this);
  later([self, document = document_, text = to_utf8(script), done] {
    self->run_script(*document, text);
    if (done) done->Invoke(S_OK, L"null");
  });
  return S_OK;
}

// WebView2.idl:3286-3288: refused while web messages are off; WebView2.idl:2300-2301: a message that a
// navigation overtakes is discarded.
HRESULT WebView::PostWebMessageAsString(LPCWSTR message) {
  if (closed_) return closed_failure;
  if (!settings_->web_messages) return E_ACCESSDENIED;
  if (message == nullptr) return E_INVALIDARG;
  Ref<WebView> self(this);
  later([self, document = document_, text = to_utf8(message)] {
    if (self->closed_) return;
    report((self->document_ == document ? "received " : "discarded ") + text);
  });
  return S_OK;
}

HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
  if (closed_) return closed_failure;
  return web_message_received_.add(handler, token);
}

HRESULT WebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) {
  if (closed_) return closed_failure;
  return new_window_requested_.add(handler, token);
}

HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
  if (closed_) return closed_failure;
  return web_resource_requested_.add(handler, token);
}

HRESULT WebView::AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (closed_) return closed_failure;
  if (fails("filter")) return E_FAIL;
  // WebView2.idl:2672-2673: a null filter matches nothing.
  filters_.emplace_back(uri != nullptr ? uri : L"", context);
  return S_OK;
}

HRESULT WebView::add_ContextMenuRequested(ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
  if (closed_) return closed_failure;
  return context_menu_requested_.add(handler, token);
}

// WebView2.idl:1996-1997: NavigationStarting comes "sometime after" the navigation starts. The scripts that are
// ready now are the ones its document gets.
void WebView::begin(const std::string& url) {
  auto navigation = std::make_shared<Navigation>(Navigation{url, bridge_ready(), ++navigations_, false, {}});
  navigation_ = navigation;
  Ref<WebView> self(this);
  later([self, navigation] { self->start(navigation); });
}

// WebView2.idl:2028-2029: the navigation waits for every NavigationStarting handler; WebView2.idl:5584-5593: a
// cancelled one leaves the current page as it is and completes with OPERATION_CANCELED.
void WebView::start(const std::shared_ptr<Navigation>& navigation) {
  if (closed_ || navigation_ != navigation) return;
  auto args = make<NavigationStartingArgs>(to_wide(navigation->url), navigation->id);
  navigation_starting_.raise(this, args.get());
  if (closed_ || navigation_ != navigation) return;
  if (args->cancelled) {
    navigation_.reset();
    report("navigation-cancelled " + navigation->url);
    complete(false);
    return;
  }
  navigation->started = true;
  report("navigation-starting " + navigation->url);
  if (fails("render-early")) {
    render_process_exits();
    return;
  }
  Ref<WebView> self(this);
  later([self, navigation] { self->load(navigation); });
}

// WebView2.idl:2040-2046: ContentLoading once the new document's content arrives, before its scripts run and
// before NavigationCompleted; a navigation that brings no document has none, and the current page stays.
void WebView::load(const std::shared_ptr<Navigation>& navigation) {
  if (closed_ || navigation_ != navigation) return;
  navigation_.reset();
  if (fails("document")) {
    report("navigation-no-document " + navigation->url);
    // The scripts run during the navigation are meant for a document that never comes; they are run in the one
    // that stays (the runtime's choice here is not written down).
    for (const auto& [script, done] : navigation->scripts) {
      run_script(*document_, script);
      if (done) done->Invoke(S_OK, L"null");
    }
    complete(false);
    return;
  }
  const bool blank = navigation->url == "about:blank";
  const Served page = blank ? Served{200, "text/html", ""}
                            : request(navigation->url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  if (closed_) return;
  if (page.status == 0) {
    show(std::make_shared<Document>(Document{navigation->url, false}), navigation->id, true);
    report("document " + navigation->url + " unreachable");
    complete(false);
    return;
  }
  show(std::make_shared<Document>(Document{navigation->url, navigation->bridge}), navigation->id, false);
  if (closed_) return;
  report("document " + navigation->url + " status=" + std::to_string(page.status) + " bridge=" +
         flag(navigation->bridge));
  for (const auto& [script, done] : navigation->scripts) {
    run_script(*document_, script);
    if (done) done->Invoke(S_OK, L"null");
  }
  if (page.content_type == "text/html") {
    for (const auto& [reference, context] : subresources(page.body)) {
      const std::string url = resolve(navigation->url, reference);
      report("loaded " + url + " " + answer_of(request(url, context)));
    }
  }
  const bool success = page.status >= 200 && page.status < 300;
  complete(success);
  if (late_error_page_ && !closed_) show_error_page(*std::exchange(late_error_page_, std::nullopt));
  if (closed_ || !success || page.content_type != "text/html") return;
  if (fails("render")) {
    render_process_exits();
  } else if (fails("browser")) {
    browser_process_exits();
  }
}

void WebView::show(std::shared_ptr<const Document> document, UINT64 navigation, bool error_page) {
  document_ = std::move(document);
  auto args = make<ContentLoadingArgs>(navigation, error_page);
  content_loading_.raise(this, args.get());
}

// WebView2.idl:2091-2093: NavigationCompleted once the document has loaded or loading stopped with an error.
void WebView::complete(bool success) {
  auto args = make<NavigationCompletedArgs>(success);
  navigation_completed_.raise(this, args.get());
}

void WebView::run_script(const Document& document, const std::string& script) {
  report("script " + document.url + " bridge=" + flag(document.bridge) + " " + script);
}

// WebView2.idl:2620-2623: WebResourceRequested for each request that a filter's URI and context match; a request
// that no handler answers goes on to the network.
Served WebView::request(const std::string& url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!filtered(url, context)) return {};
  auto args = make<WebResourceRequestedArgs>(to_wide(url));
  web_resource_requested_.raise(this, args.get());
  auto* response = dynamic_cast<WebResourceResponse*>(args->response.get());
  if (response == nullptr) return {};
  return Served{response->status, header_value(response->headers, "Content-Type"), read_all(response->content.get())};
}

bool WebView::filtered(const std::string& url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
  const std::wstring target = to_wide(url.substr(0, url.find('#')));
  for (const auto& [pattern, filter_context] : filters_) {
    const bool context_matches = filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context;
    if (context_matches && wildcard(pattern, target)) return true;
  }
  return false;
}

bool WebView::bridge_ready() const {
  for (const Script& script : scripts_) {
    if (script.ready && script.text == bridge_script::webview2_source()) return true;
  }
  return false;
}

// WebView2.idl:2315-2319: window.chrome.webview.postMessage from the top-level document raises WebMessageReceived,
// carrying the URI of that document as its source (WebView2.idl:9922), while web messages are on.
void WebView::post(const std::string& message) {
  Ref<WebView> self(this);
  later([self, document = document_, message] {
    if (self->closed_ || self->document_ != document) return;
    if (!self->settings_->web_messages) {
      report("post-refused " + message);
      return;
    }
    auto args = make<WebMessageArgs>(to_wide(document->url), to_wide(message));
    self->web_message_received_.raise(self.get(), args.get());
    report("posted " + message);
  });
}

void WebView::navigate(const std::string& url) { begin(url); }

// WebView2.idl:2425-2426: without Handled or NewWindow, the target opens in a popup window.
void WebView::open_window(const std::string& url) {
  Ref<WebView> self(this);
  later([self, url] {
    if (self->closed_) return;
    auto args = make<NewWindowArgs>(to_wide(url));
    self->new_window_requested_.raise(self.get(), args.get());
    report((args->handled ? "new-window refused " : "new-window opened ") + url);
  });
}

void WebView::fetch(const std::string& path) {
  Ref<WebView> self(this);
  later([self, document = document_, path] {
    if (self->closed_ || self->document_ != document) return;
    const std::string url = resolve(document->url, path);
    const Served served = self->request(url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
    report("fetched " + url + " " + answer_of(served) + " " +
           nlohmann::json(served.body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
}

// The default menu's entries by their names (WebView2.idl:4526-4538); the dev tools entry is there only while the
// dev tools are on (WebView2.idl:3325-3326).
void WebView::context_menu(bool editable) {
  Ref<WebView> self(this);
  later([self, editable] {
    if (self->closed_) return;
    std::vector<std::wstring> names =
        editable ? std::vector<std::wstring>{L"undo", L"redo", L"separator", L"cut", L"copy", L"paste",
                                             L"pasteAndMatchStyle", L"selectAll", L"separator", L"emoji"}
                 : std::vector<std::wstring>{L"back", L"forward", L"reload", L"separator", L"saveAs", L"print"};
    if (self->settings_->dev_tools) names.insert(names.end(), {L"separator", L"inspectElement"});
    auto items = make<ContextMenuItems>();
    for (const std::wstring& name : names) items->items.push_back(make<ContextMenuItem>(name));
    auto args = make<ContextMenuArgs>(items, editable);
    self->context_menu_requested_.raise(self.get(), args.get());
    if (args->handled || items->items.empty()) {
      report("context-menu none");
      return;
    }
    std::string shown;
    for (const Ref<ContextMenuItem>& item : items->items) {
      shown.append(shown.empty() ? "" : ",").append(to_utf8(item->name));
    }
    report("context-menu " + shown);
  });
}

// WebView2.idl:1002-1007: the page's render process is gone; a new one is "navigated to an error page" in its
// place. The page's document is gone at once, and the error page's navigation is under way from then on; its
// content (ContentLoading with IsErrorPage, WebView2.idl:7301-7306) then loads as a document of its own whose
// navigation does not succeed, right after the ProcessFailed handlers have returned, or ("error-page-late") only
// after a navigation that the handlers started has brought its document: the runtime does not say which comes first.
void WebView::render_process_exits() {
  Ref<WebView> self(this);
  later([self] {
    if (self->closed_) return;
    self->navigation_.reset();
    const ErrorPage error_page{self->document_->url, ++self->navigations_};
    auto error_document = std::make_shared<const Document>(Document{error_page.url, false});
    self->document_ = error_document;
    report("document error-page " + error_page.url);
    if (switched_on("error-page-late")) {
      self->late_error_page_ = error_page;
    } else {
      later([self, error_document, error_page] {
        if (!self->closed_ && self->document_ == error_document) self->show_error_page(error_page);
      });
    }
    auto args = make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    self->process_failed_.raise(self.get(), args.get());
  });
}

void WebView::show_error_page(const ErrorPage& error_page) {
  auto args = make<ContentLoadingArgs>(error_page.navigation, true);
  content_loading_.raise(this, args.get());
  if (closed_) return;
  complete(false);
  report("error-page-completed " + error_page.url);
}

// WebView2.idl:998-1001: the browser process is gone; the web view moves to the Closed state on its own, and only a
// new one can show the page again. WebView2.idl:8014-8015: BrowserProcessExited is raised too, before or after
// ProcessFailed; WebView2.idl:7981-7985: only once everything of the old browser is released, its user data folder
// included.
void WebView::browser_process_exits() {
  Ref<WebView> self(this);
  later([self] {
    if (self->closed_) return;
    Controller* controller = current_controller();
    const bool ours = controller != nullptr && &controller->webview() == self.get();
    Ref<Environment> environment = ours ? Ref<Environment>(&controller->environment()) : Ref<Environment>();
    if (environment) {
      environment->browser_fails();
      if (switched_on("browser-exit-first")) environment->browser_exits();
    }
    auto args = make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    self->process_failed_.raise(self.get(), args.get());
    if (ours) controller->shut();
    self->close();
    if (!environment || switched_on("browser-exit-late")) return;
    if (switched_on("browser-exit-slow")) {
      ui_thread::post_after(std::chrono::seconds(1), [environment] { environment->browser_exits(); });
    } else {
      later([environment] { environment->browser_exits(); });
    }
  });
}

std::string WebView::describe() const { return "document=" + document_->url + " bridge=" + flag(document_->bridge); }

void WebView::close() {
  closed_ = true;
  navigation_.reset();
  navigation_starting_.clear();
  content_loading_.clear();
  navigation_completed_.clear();
  process_failed_.clear();
  web_message_received_.clear();
  new_window_requested_.clear();
  web_resource_requested_.clear();
  context_menu_requested_.clear();
}

Controller::Controller(HWND parent, HWND view_window, Environment* environment)
    : parent_(parent), view_window_(view_window), environment_(environment), webview_(make<WebView>()) {
  newest = this;
}

Controller::~Controller() {
  if (newest == this) newest = nullptr;
}

// WebView2.idl:3441-3453: a hidden web view is not rendered; the host hides it while minimized.
HRESULT Controller::put_IsVisible(BOOL visible) {
  if (closed_) return closed_failure;
  visible_ = visible != FALSE;
  ShowWindow(view_window_, visible_ ? SW_SHOWNA : SW_HIDE);
  return S_OK;
}

// WebView2.idl:3468: bounds relative to the parent window.
HRESULT Controller::put_Bounds(RECT bounds) {
  if (closed_) return closed_failure;
  bounds_ = bounds;
  MoveWindow(view_window_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, FALSE);
  return S_OK;
}

// WebView2.idl:3552-3555: the web view gets the keyboard focus.
HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (closed_) return closed_failure;
  ++focus_calls_;
  SetFocus(view_window_);
  report("focus " + std::to_string(static_cast<int>(reason)));
  return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
  if (closed_) return closed_failure;
  ++position_notices_;
  return S_OK;
}

// WebView2.idl:3683-3686: after Close calls fail and the event handlers are let go.
HRESULT Controller::Close() {
  if (!close_called_) {
    close_called_ = true;
    report(std::string("close parent=") + (IsWindow(parent_) ? "alive" : "destroyed"));
  }
  shut();
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** webview) {
  if (closed_) return closed_failure;
  return webview_.give(webview);
}

void Controller::shut() {
  if (closed_) return;
  closed_ = true;
  webview_->close();
  if (IsWindow(view_window_)) DestroyWindow(view_window_);
  if (newest == this) newest = nullptr;
}

std::string Controller::describe() const {
  return "visible=" + flag(visible_) + " bounds=" + std::to_string(bounds_.left) + "," + std::to_string(bounds_.top) +
         "," + std::to_string(bounds_.right) + "," + std::to_string(bounds_.bottom) +
         " focus-calls=" + std::to_string(focus_calls_) + " focused=" + flag(GetFocus() == view_window_) +
         " position-notices=" + std::to_string(position_notices_) + " " + webview_->describe();
}

// WebView2.idl:3797-3798: the child window exists before the call returns; WebView2.idl:3844-3848: the creation
// fails with E_ABORT when the parent is destroyed before it has finished, and its handler runs before
// DestroyWindow returns: the child window, destroyed with its parent, completes it from there.
HRESULT Environment::CreateCoreWebView2Controller(HWND parent,
                                                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  if (fails("controller-call") || !IsWindow(parent)) return E_FAIL;
  static const wchar_t* view_class = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = view_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VelmoraWebView2Double";
    RegisterClassW(&window_class);
    return window_class.lpszClassName;
  }();
  const HWND view_window = CreateWindowExW(0, view_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                                           parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  auto creation = std::make_shared<Creation>(Creation{Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler)});
  SetWindowLongPtrW(view_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new std::shared_ptr<Creation>(creation)));
  auto complete = [parent, view_window, creation, self = Ref<Environment>(this)] {
    if (creation->finished) return;
    creation->finished = true;
    // WebView2.idl:3829-3836: a creation may fail, and is to be tried again. Here it does while a failed browser
    // has not let go of the user data folder (the runtime's error for that is not written down).
    const bool too_early = !leaving.empty();
    if (too_early || fails("controller")) {
      DestroyWindow(view_window);
      if (too_early) report("controller refused browser-leaving");
      creation->done->Invoke(E_FAIL, nullptr);
      if (too_early && switched_on("browser-exit-late")) {
        later([] {
          for (const Ref<Environment>& environment : std::vector<Ref<Environment>>(leaving)) environment->browser_exits();
        });
      }
    } else {
      creation->done->Invoke(S_OK, make<Controller>(parent, view_window, self.get()).get());
    }
  };
  later([complete] {
    if (switched_on("hold-controller")) {
      held.push_back(complete);
    } else {
      complete();
    }
  });
  return S_OK;
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  return make<WebResourceResponse>(content, status, headers != nullptr ? headers : L"").give(response);
}

// WebView2.idl:7988-7990: the handlers are called for each exit of the environment's browser, until removed.
HRESULT Environment::add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                              EventRegistrationToken* token) {
  return browser_process_exited_.add(handler, token);
}

void Environment::browser_fails() {
  leaving_ = true;
  leaving.emplace_back(this);
}

void Environment::browser_exits() {
  if (!leaving_) return;
  leaving_ = false;
  std::erase_if(leaving, [this](const Ref<Environment>& environment) { return environment.get() == this; });
  report("browser-exited");
  auto args = make<BrowserProcessExitedArgs>();
  browser_process_exited_.raise(this, args.get());
}

Controller* current_controller() { return newest; }

void release_held_controllers() {
  const std::vector<std::function<void()>> now = std::move(held);
  held.clear();
  for (const auto& complete : now) complete();
}

}  // namespace webview2_double
