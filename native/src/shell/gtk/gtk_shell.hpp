#pragma once
#include <gtk/gtk.h>

#include "gtk/main_window.hpp"
#include "gtk/page_view.hpp"
#include "host_shell.hpp"

// The Linux host as the portable side sees it.
class GtkShell final : public HostShell<MainWindow, PageView> {
 public:
  using HostShell::HostShell;

 private:
  void end_event_loop(int) override { gtk_main_quit(); }
};
