#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "command_handler.hpp"
#include "gtk/main_window.hpp"
#include "waiting_scripts.hpp"

// The web view that shows the embedded page in the window "main": serves the page from the asset table under
// the shell's own URI scheme, injects the bridge before any page script runs, and carries the page's calls
// (one JSON request, one answer) to the host.
class PageView {
 public:
  // One call of the page: the request text, whether the page is the shell's own local content, and the answer
  // channel (callable once, from any thread).
  using CallHandler = std::function<void(std::string_view request, bool is_local, const commands::Reply& reply)>;

  // Chooses how the engine paints, for the web process that the first page load starts; call it before the
  // program starts any thread, as it sets the process environment that the web process inherits.
  static void choose_painting();

  // `automation`: lets a WebDriver session take the window over with a view of its own.
  PageView(MainWindow& window, CallHandler on_call, bool automation);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // Loads the page document into the current view.
  void load_page();
  // Runs a script in the page; the result is not waited for. While the page's document is not there (loading, or
  // gone with its process) the script waits for the next one (see WaitingScripts).
  void evaluate(const std::string& script);
  // Runs an async function body in the page and hands its settled value (as JSON text) or error to `done`.
  void call_async(const std::string& body, std::function<void(bool ok, std::string text)> done);
  // Told once the page has finished loading, with its address.
  void on_loaded(std::function<void(std::string uri)> loaded) { loaded_ = std::move(loaded); }
  // Told when the engine's process of the page in the window has ended without the page asking for it ("crashed",
  // "exceeded-memory-limit", "terminated-by-api"). The window shows no working page until it is loaded again.
  void on_terminated(std::function<void(std::string_view reason)> terminated) { terminated_ = std::move(terminated); }

 private:
  WebKitWebView* create_view(bool for_automation);
  void show_view(WebKitWebView* view);

  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);

  MainWindow& window_;
  CallHandler on_call_;
  std::function<void(std::string)> loaded_;
  std::function<void(std::string_view)> terminated_;
  WebKitWebContext* context_;
  WebKitUserContentManager* content_;
  WebKitWebView* view_ = nullptr;  // the view in the window; a WebDriver session may replace it
  // Whether the view holds the page's own loaded document, so that scripts reach it; until then they wait.
  bool document_ready_ = false;
  WaitingScripts waiting_;
};
