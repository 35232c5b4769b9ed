#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command_handler.hpp"
#include "result.hpp"

// The page's view inside the window "main". The product links the WebView2 view (webview2_page.cpp); the host's
// tests link a stand-in, since the engine cannot run under Wine.
class Page {
 public:
  // One call of the page: the request text, whether the page is the shell's own local content, and the answer
  // channel (callable once, from any thread).
  using CallHandler = std::function<void(std::string_view request, bool is_local, const commands::Reply& reply)>;

  virtual ~Page() = default;
  // Runs a script in the page; the result is not waited for.
  virtual void evaluate(const std::string& script) = 0;
  // Fits the view to the window's client area.
  virtual void resize(const RECT& bounds) = 0;
  virtual void focus() = 0;

  // Whether the engine is installed: its version, or why it cannot run.
  static Result<std::string> engine_version();
  // Builds the view in the window and loads the page. The engine starts asynchronously on the UI thread; when
  // it cannot, `failed` gets the reason.
  static std::unique_ptr<Page> create(HWND window, CallHandler on_call, std::function<void(std::string)> failed);
};
