#include "gtk/session_bus.hpp"

namespace session_bus {
namespace {

// Kept for the life of the process, which keeps it GIO's session connection for everyone.
GDBusConnection* shared = nullptr;

}  // namespace

void connect() {
  // Without a bus the libraries each say so when they look it up, and do without it.
  shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // GIO's default for the session bus ends the program with a SIGTERM when the bus closes the connection, and a
  // SIGTERM here is a quit.
  if (shared != nullptr) g_dbus_connection_set_exit_on_close(shared, FALSE);
}

GDBusConnection* connection() { return shared; }

}  // namespace session_bus
