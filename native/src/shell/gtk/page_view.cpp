/*
 * Serves the embedded page to a WebKit view under a private URI scheme, injects the bridge script,
 * and passes each script message to the call handler. Each message gets a PendingReply, which can
 * be answered from any thread. Load and process-end signals track whether the current view holds
 * the local document. Scripts given to evaluate before then wait in waiting_ and run when a local
 * load finishes. An automation session can swap in a new view built on the same context and
 * content manager; handlers compare against view_ so that signals from a replaced view do nothing.
 */
#include "page_view.hpp"

#include <glib.h>

#include <memory>

#include "assets.hpp"
#include "bridge_script.hpp"
#include "build_context.hpp"
#include "build_info.hpp"
#include "gtk/ui_thread.hpp"

namespace {

// The scheme and the origin must agree, or the page URI would not reach serve and is_local would
// reject the page's own calls.
constexpr const char* scheme = "velmora-app";
constexpr std::string_view local_origin = "velmora-app://localhost/";

bool is_local(std::string_view uri) { return uri.starts_with(local_origin); }

std::string page_uri() { return std::string(local_origin) + std::string(build_context::main_window.url); }

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded-memory-limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated-by-api";
  }
  // Reached for any reason value the switch does not list.
  return "unknown";
}

// Fire and forget: there is no cancellable and no callback, so the result and any error are
// dropped.
void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Holds a pending reply until the host answers. WebKit's objects are touched on the UI thread only, also when an
// answer is never made and the last holder is a worker thread.
class PendingReply {
 public:
  // Takes its own references on the reply and on the message's JavaScript context, so both outlive
  // the signal handler that created them.
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
  ~PendingReply() {
    // Only a reply that was never answered still holds references here; the release is sent to the
    // UI thread because the last shared_ptr may be dropped on a worker.
    if (reply_ == nullptr) return;
    ui_thread::run_or_post([reply = reply_, context = context_] { release(reply, context); });
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // On the UI thread.
  void answer(const commands::Answer& answer) {
    // A second answer does nothing: the first one releases both objects and clears the pointers,
    // which also makes the destructor do nothing.
    if (reply_ == nullptr) return;
    const std::string envelope = bridge_script::reply_envelope(answer.ok, answer.json);
    // The string is made in the message's own context, so it can be returned through this reply.
    JSCValue* text = jsc_value_new_string(context_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, text);
    g_object_unref(text);
    release(reply_, context_);
    reply_ = nullptr;
    context_ = nullptr;
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

void PageView::choose_painting() {
  // The page is one small window. Painting it on the processor draws the first frame without compiling the GPU
  // painter's shaders and keeps its tiles out of GL memory (about 60 MiB less in the web process where GL is
  // software). Compositing stays on, so backdrop blur and the animations look as before. A value that whoever
  // started the program set wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// The scheme, the security flags, the bridge and the message handler are all set up before
// create_view, so the first view starts with all of them.
PageView::PageView(MainWindow& window, CallHandler on_call, bool automation)
    : window_(window),
      on_call_(std::move(on_call)),
      // The page keeps nothing in web storage, so nothing of the browsing data outlives the process.
      context_(webkit_web_context_new_with_website_data_manager(webkit_website_data_manager_new_ephemeral())),
      content_(webkit_user_content_manager_new()) {
  webkit_web_context_register_uri_scheme(context_, scheme, serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  // Top frame only, at document start, so the bridge exists before any page script runs; the
  // manager keeps its own reference, which is why ours is dropped right away.
  WebKitUserScript* bridge =
      webkit_user_script_new(bridge_script::source().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);
  const std::string handler(bridge_script::message_handler);
  // A null world name means the default script world; the signal's detail must equal this handler
  // name, or messages reach no callback.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, handler.c_str(), nullptr);
  g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                   this);

  if (automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  show_view(create_view(false));
}

PageView::~PageView() {
  g_object_unref(content_);
  g_object_unref(context_);
}

// Every view shares context_ and content_, so an automation view also gets the scheme and the
// bridge; each view connects its own signals with this as data.
WebKitWebView* PageView::create_view(bool for_automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content_, "is-controlled-by-automation", for_automation ? TRUE : FALSE,
                                            nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  return view;
}

void PageView::show_view(WebKitWebView* view) {
  view_ = view;
  // A new view has no document yet, so scripts wait until its local load finishes.
  document_ready_ = false;
  window_.set_content(GTK_WIDGET(view));
  window_.watch_presses(GTK_WIDGET(view));
}

void PageView::load_page() { webkit_web_view_load_uri(view_, page_uri().c_str()); }

void PageView::evaluate(const std::string& script) {
  if (!document_ready_) {
    waiting_.add(script);
    return;
  }
  run_script(view_, script);
}

void PageView::call_async(const std::string& body, std::function<void(bool, std::string)> done) {
  // The C callback carries only a raw pointer, so the function lives on the heap; the unique_ptr
  // inside the callback frees it on every path.
  auto* callback = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> finish(
            static_cast<std::function<void(bool, std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          (*finish)(false, error ? error->message : "");
          if (error) g_error_free(error);
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        (*finish)(true, json ? json : "null");
        g_free(json);
        g_object_unref(value);
      },
      callback);
}

void PageView::serve(WebKitURISchemeRequest* request, gpointer) {
  // The request path is looked up in the embedded asset table; a failed lookup becomes a NOT_FOUND
  // error that carries the table's message.
  Result<assets::Served> served = assets::serve(assets::embedded_table(), webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string& bytes = served.value().bytes;
  GBytes* body = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  // content_type is turned into a std::string because it has to be NUL-terminated for the C call.
  webkit_uri_scheme_response_set_content_type(response, std::string(served.value().content_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These references are dropped only after finish_with_response, which keeps what it needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean PageView::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* page = static_cast<PageView*>(self);
  // The pending reply is shared so that the Reply can be copied and called from any thread; each
  // call is posted to the UI thread, where PendingReply::answer must run.
  auto pending = std::make_shared<PendingReply>(reply, value);
  commands::Reply answer = [pending](commands::Answer outcome) {
    ui_thread::run_or_post([pending, outcome = std::move(outcome)] { pending->answer(outcome); });
  };
  if (!jsc_value_is_string(value)) {
    // A non-string message is answered at once with an error whose payload is a JSON string, and
    // the handler is never called.
    answer(commands::Answer{false, R"("请求必须是 JSON 文本")"});
    return TRUE;
  }
  // The whole string, NUL bytes included: as a C string it would end at the first NUL, and the router would read
  // only what stands before it.
  GBytes* request = jsc_value_to_string_as_bytes(value);
  gsize length = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(request, &length));
  const char* uri = webkit_web_view_get_uri(page->view_);
  // is_local is read from the view's URI when the message arrives; a null data pointer becomes an
  // empty request.
  page->on_call_(std::string_view(bytes == nullptr ? "" : bytes, length), uri != nullptr && is_local(uri), answer);
  g_bytes_unref(request);
  return TRUE;
}

gboolean PageView::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
  // The window shows our own page and nothing else; the page opens web sites through open_external.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (!is_local(target) && target != "about:blank") {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Other decision types, such as responses, fall through to WebKit's default handling.
  return FALSE;
}

void PageView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  // Signals from a view that automation has replaced are ignored.
  if (view != page->view_) return;
  if (event == WEBKIT_LOAD_STARTED) {
    // The document is being replaced: scripts wait for the new one.
    page->document_ready_ = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  // A finished load of a non-local URI leaves document_ready_ false, so queued scripts keep
  // waiting; loaded_ is still told, with an empty string when there is no URI.
  if (uri != nullptr && is_local(uri)) {
    page->document_ready_ = true;
    for (const std::string& script : page->waiting_.take()) run_script(view, script);
  }
  if (page->loaded_) page->loaded_(uri ? uri : "");
}

void PageView::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  if (view != page->view_) return;
  // Scripts evaluated from now on wait until a page is loaded again.
  page->document_ready_ = false;
  if (page->terminated_) page->terminated_(termination_reason(reason));
}

void PageView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  // The session is given the product name and the package version from build-time settings; our
  // reference is dropped after handing the info over.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, build_info::product_name);
  const auto& version = build_context::package_info.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected with the same PageView, so every view the session asks for becomes the window's
  // content.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* PageView::on_automation_view(WebKitAutomationSession*, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  WebKitWebView* view = page->create_view(true);
  // The new view takes the old one's place in the window, and view_ now points at it, so the old
  // view's signals are ignored.
  page->show_view(view);
  return view;
}
