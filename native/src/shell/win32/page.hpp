#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command_handler.hpp"
#include "result.hpp"

// The page's view inside the window "main". The product links the WebView2 view (webview2_page.cpp), which the
// host's view tests also run, against a WebView2 double; the other host tests link a stand-in.
class Page {
 public:
  // One call of the page: the request text and the answer channel (callable once, from any thread). Only the
  // shell's own local page reaches the host with its calls.
  using CallHandler = std::function<void(std::string_view request, const commands::Reply& reply)>;

  // What the view needs of the host.
  struct Host {
    CallHandler on_call;
    // The engine cannot show the page (it cannot start, a step of building the view failed, or it keeps failing):
    // the host ends the way quitting does, tells the user `message` and ends the program. The view is closed
    // before it is called.
    std::function<void(const std::string& message)> failed;
    // The page's document has gone with the engine's process and the view is about to bring the page back: the
    // host stops what the old document started, so that the new one, which starts idle, tells the truth. Called
    // on the UI thread outside the engine's handlers, before the page is loaded again.
    std::function<void()> page_lost;
    // A web page that the page navigated to or opened in a new window: it belongs in the user's browser.
    std::function<void(const std::string& url)> open_in_browser;
  };

  virtual ~Page() = default;
  // Runs a script in the page's document, once the document exists; the result is not waited for.
  virtual void evaluate(const std::string& script) = 0;
  // Fits the view to the window's client area.
  virtual void resize(const RECT& bounds) = 0;
  virtual void focus() = 0;
  // Whether the page is shown: not while the window is hidden or minimized, where the engine lets it rest.
  virtual void set_visible(bool visible) = 0;
  // The window moved: the engine places its pop-ups (suggestions, input method) by it.
  virtual void moved() = 0;
  // Ends the view while its window still exists.
  virtual void close() = 0;

  // Whether the engine is installed: its version, or why it cannot run.
  static Result<std::string> engine_version();
  // Builds the view in the window and loads the page. The engine starts asynchronously on the UI thread.
  static std::unique_ptr<Page> create(HWND window, Host host);
};
