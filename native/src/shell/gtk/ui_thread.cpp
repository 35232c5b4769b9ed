/*
 * Queues each task as a one-shot idle source on the default main context, owning a heap copy that
 * drop frees; run_or_post runs inline when the caller owns that context.
 */
#include "ui_thread.hpp"

#include <glib.h>

namespace ui_thread {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(task)), drop);
}

void run_or_post(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
  } else {
    post(std::move(task));
  }
}

}  // namespace ui_thread
