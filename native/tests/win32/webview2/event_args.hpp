#pragma once
// The argument objects that the WebView2 double hands to the view's event handlers, and the web resource request
// and response. Each answers only what the view asks of it; the double reads back what the view set.
#include <string>
#include <vector>

#include "webview2_stubs.hpp"
#include "win32/webview2/com.hpp"

namespace webview2_double {

class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgsStub> {
 public:
  NavigationStartingArgs(std::wstring uri, UINT64 navigation) : uri_(std::move(uri)), navigation_(navigation) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(uri_, uri); }
  // WebView2.idl:5601-5603: the navigation's id, as its ContentLoading carries it.
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    if (value == nullptr) return E_POINTER;
    *value = navigation_;
    return S_OK;
  }
  // WebView2.idl:5584-5586: a cancelled navigation "is not longer present and the content of the current page is
  // intact".
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::wstring uri_;
  UINT64 navigation_;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgsStub> {
 public:
  explicit NavigationCompletedArgs(bool success) : success_(success) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
    if (success == nullptr) return E_POINTER;
    *success = success_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool success_;
};

// WebView2.idl:7298-7306: whether the new document is an error page, and the navigation that brought it.
class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgsStub> {
 public:
  ContentLoadingArgs(UINT64 navigation, bool error_page) : navigation_(navigation), error_page_(error_page) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    if (value == nullptr) return E_POINTER;
    *value = error_page_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    if (value == nullptr) return E_POINTER;
    *value = navigation_;
    return S_OK;
  }

 private:
  UINT64 navigation_;
  bool error_page_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgsStub> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled_now) override {
    handled = handled_now != FALSE;
    return S_OK;
  }
  bool handled = false;

 private:
  std::wstring uri_;
};

class WebMessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgsStub> {
 public:
  WebMessageArgs(std::wstring source, std::wstring message) : source_(std::move(source)), message_(std::move(message)) {}
  // WebView2.idl:9922: "The URI of the document that sent this web message."
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give_text(source_, source); }
  // The page posts strings only (its bridge posts JSON text), so the string form always exists (WebView2.idl:9964).
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override { return give_text(message_, message); }

 private:
  std::wstring source_;
  std::wstring message_;
};

class WebResourceRequest final : public Object<ICoreWebView2WebResourceRequestStub> {
 public:
  explicit WebResourceRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(uri_, uri); }

 private:
  std::wstring uri_;
};

// Made by the environment's CreateWebResourceResponse; the page reads status, headers and content from it.
class WebResourceResponse final : public Object<ICoreWebView2WebResourceResponseStub> {
 public:
  WebResourceResponse(IStream* body, int code, std::wstring header_lines)
      : content(body), status(code), headers(std::move(header_lines)) {}
  Ref<IStream> content;
  int status;
  std::wstring headers;
};

class WebResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgsStub> {
 public:
  explicit WebResourceRequestedArgs(std::wstring uri) : request_(make<WebResourceRequest>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return request_.give(request);
  }
  // WebView2.idl:6730-6731: "If this object is set, the web resource request is completed with the specified
  // response."
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* given) override {
    response = Ref<ICoreWebView2WebResourceResponse>(given);
    return S_OK;
  }
  Ref<ICoreWebView2WebResourceResponse> response;

 private:
  Ref<WebResourceRequest> request_;
};

// WebView2.idl:7269-7278: a browser process that failed, as BrowserProcessExited tells it.
class BrowserProcessExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgsStub> {
 public:
  HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
  }
};

class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgsStub> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class ContextMenuItem final : public Object<ICoreWebView2ContextMenuItemStub> {
 public:
  explicit ContextMenuItem(std::wstring item_name) : name(std::move(item_name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override { return give_text(name, value); }
  std::wstring name;
};

class ContextMenuItems final : public Object<ICoreWebView2ContextMenuItemCollectionStub> {
 public:
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2ContextMenuItem** item) override {
    if (index >= items.size()) return E_INVALIDARG;
    return items[index].give(item);
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + index);
    return S_OK;
  }
  std::vector<Ref<ContextMenuItem>> items;
};

class ContextMenuTarget final : public Object<ICoreWebView2ContextMenuTargetStub> {
 public:
  explicit ContextMenuTarget(bool editable) : editable_(editable) {}
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* editable) override {
    if (editable == nullptr) return E_POINTER;
    *editable = editable_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool editable_;
};

class ContextMenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgsStub> {
 public:
  ContextMenuArgs(Ref<ContextMenuItems> menu, bool editable)
      : items(std::move(menu)), target_(make<ContextMenuTarget>(editable)) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override {
    return items.give(value);
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** value) override {
    return target_.give(value);
  }
  // WebView2.idl:4698-4701: handled, "WebView will not display a context menu"; otherwise it shows MenuItems.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }
  Ref<ContextMenuItems> items;
  bool handled = false;

 private:
  Ref<ContextMenuTarget> target_;
};

}  // namespace webview2_double
