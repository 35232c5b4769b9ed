#pragma once
#include <windows.h>

#include "host_shell.hpp"
#include "win32/main_window.hpp"
#include "win32/page.hpp"

// The Windows host as the portable side sees it.
class Win32Shell final : public HostShell<MainWindow, Page> {
 public:
  using HostShell::HostShell;

 private:
  void end_event_loop(int code) override { PostQuitMessage(code); }
};
