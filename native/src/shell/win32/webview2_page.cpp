// The page in WebView2, reached through its loader library (WebView2Loader.dll).
#include <WebView2.h>
#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "assets.hpp"
#include "bridge_script.hpp"
#include "build_context.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/windows/wide_text.hpp"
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
constexpr IID iid_environment_options = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
constexpr IID iid_environment_options8 = {0x7c7ecf51, 0xe918, 0x5caf, {0x85, 0x3c, 0xe9, 0xa2, 0xbc, 0xc2, 0x77, 0x75}};
// The browser version this SDK was built against (the SDK's own options helper sends the same).
constexpr wchar_t target_browser_version[] = L"131.0.2903.40";

template <class T>
struct Com {
  T* pointer = nullptr;
  Com() = default;
  explicit Com(T* owned) : pointer(owned) {}
  Com(Com&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (pointer != nullptr) pointer->Release();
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

// The engine's own cache and state: beside the program's data, never beside the executable.
std::wstring user_data_folder() {
  std::filesystem::path base = os::env_path("LOCALAPPDATA").value_or(os::fallback_data_root());
  return (base / std::string(build_context::identifier) / "WebView2").wstring();
}

class WebView2Page final : public Page {
 public:
  WebView2Page(HWND window, CallHandler on_call, std::function<void(std::string)> failed)
      : window_(window), on_call_(std::move(on_call)), failed_(std::move(failed)) {}

  ~WebView2Page() override {
    if (controller_) controller_->Close();
  }

  void start() {
    const page_protocol::EngineSettings settings = page_protocol::engine_settings();
    auto* options = new EnvironmentOptions(settings);
    const HRESULT started = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, user_data_folder().c_str(), options,
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, iid_environment_completed, HRESULT,
                ICoreWebView2Environment*>([this](HRESULT result, ICoreWebView2Environment* environment) {
          if (FAILED(result) || environment == nullptr) return fail_with("环境", result);
          environment->AddRef();
          environment_.pointer = environment;
          return environment->CreateCoreWebView2Controller(
              window_, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, iid_controller_completed,
                               HRESULT, ICoreWebView2Controller*>(
                           [this](HRESULT created, ICoreWebView2Controller* controller) {
                             if (FAILED(created) || controller == nullptr) return fail_with("视图", created);
                             controller->AddRef();
                             controller_.pointer = controller;
                             return attach();
                           }));
        }));
    options->Release();
    if (FAILED(started)) fail_with("环境", started);
  }

  void evaluate(const std::string& script) override {
    if (!webview_) {
      queued_.push_back(script);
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

 private:
  HRESULT fail_with(const char* what, HRESULT result) {
    failed_(std::string("无法创建 WebView2 ") + what + "：" + hresult_text(result));
    return S_OK;
  }

  HRESULT attach() {
    controller_->put_Bounds(bounds_);
    controller_->get_CoreWebView2(webview_.out());
    if (!webview_) return fail_with("页面", E_FAIL);

    Com<ICoreWebView2Settings> settings;
    webview_->get_Settings(settings.out());
    if (settings) {
      const page_protocol::EngineSettings wanted = page_protocol::engine_settings();
      settings->put_AreDevToolsEnabled(wanted.dev_tools ? TRUE : FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
    }

    EventRegistrationToken token{};
    const std::wstring filter = to_wide(std::string(page_protocol::origin) + "/*");
    webview_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler, iid_web_resource_requested, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(args); }),
        &token);
    webview_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler, iid_web_message_received, ICoreWebView2*,
                ICoreWebView2WebMessageReceivedEventArgs*>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return receive(args); }),
        &token);
    // The window shows our own page and nothing else; the page opens web sites through open_external.
    webview_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler, iid_navigation_starting, ICoreWebView2*,
                ICoreWebView2NavigationStartingEventArgs*>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              LPWSTR uri = nullptr;
              args->get_Uri(&uri);
              const std::string target = take_text(uri);
              if (!page_protocol::is_local(target) && target != "about:blank") args->put_Cancel(TRUE);
              return S_OK;
            }),
        &token);
    webview_->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler, iid_new_window_requested, ICoreWebView2*,
                ICoreWebView2NewWindowRequestedEventArgs*>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              args->put_Handled(TRUE);
              return S_OK;
            }),
        &token);
    webview_->AddScriptToExecuteOnDocumentCreated(to_wide(bridge_script::webview2_source()).c_str(), nullptr);
    webview_->Navigate(to_wide(page_protocol::page_url()).c_str());
    for (const std::string& script : queued_) webview_->ExecuteScript(to_wide(script).c_str(), nullptr);
    queued_.clear();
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
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
    std::optional<page_protocol::Call> call = page_protocol::parse_call(take_text(text));
    if (!call) return S_OK;
    LPWSTR source = nullptr;
    args->get_Source(&source);
    const bool local = page_protocol::is_local(take_text(source));
    const std::uint64_t id = call->id;
    ICoreWebView2* webview = webview_.pointer;
    webview->AddRef();
    on_call_(call->request, local, [webview, id](commands::Answer answer) {
      ui_thread::run_or_post([webview, id, answer = std::move(answer)] {
        const std::string envelope = bridge_script::reply_envelope(answer.ok, answer.json);
        webview->PostWebMessageAsString(to_wide(page_protocol::reply_message(id, envelope)).c_str());
        webview->Release();
      });
    });
    return S_OK;
  }

  HWND window_;
  CallHandler on_call_;
  std::function<void(std::string)> failed_;
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
  RECT bounds_{};
  std::vector<std::string> queued_;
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

std::unique_ptr<Page> Page::create(HWND window, CallHandler on_call, std::function<void(std::string)> failed) {
  auto page = std::make_unique<WebView2Page>(window, std::move(on_call), std::move(failed));
  page->start();
  return page;
}
