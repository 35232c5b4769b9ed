// Preloaded into the app under test: every lookup of the session bus that a library outside GIO makes through
// g_bus_get() answers 300 ms late, in the main context its answer belongs to. GIO's own lookups (its name watching
// among them) are calls within GIO and answer as they come, so a library's own lookup answers after its watch.
#include <dlfcn.h>
#include <gio/gio.h>

namespace {

struct Late {
  GAsyncReadyCallback callback;
  gpointer data;
  GMainContext* context;
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;
};

gboolean deliver(gpointer pending) {
  auto* late = static_cast<Late*>(pending);
  late->callback(late->source, late->result, late->data);
  g_object_unref(late->result);
  g_main_context_unref(late->context);
  delete late;
  return G_SOURCE_REMOVE;
}

void answered(GObject* source, GAsyncResult* result, gpointer pending) {
  auto* late = static_cast<Late*>(pending);
  late->source = source;
  late->result = G_ASYNC_RESULT(g_object_ref(result));
  GSource* delay = g_timeout_source_new(300);
  g_source_set_callback(delay, deliver, late, nullptr);
  g_source_attach(delay, late->context);
  g_source_unref(delay);
}

}  // namespace

extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer user_data) {
  using Lookup = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto gio_lookup = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "g_bus_get"));
  gio_lookup(bus_type, cancellable, answered, new Late{callback, user_data, g_main_context_ref_thread_default()});
}
