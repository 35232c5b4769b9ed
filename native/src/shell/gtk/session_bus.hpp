#pragma once
#include <gio/gio.h>

// The process's connection to the session bus, which GTK, WebKitGTK and the tray's indicator share.
namespace session_bus {

// Connects, before GTK and WebKitGTK do (they would connect as early, and as synchronously, on the main thread),
// so that a bus which later drops the connection leaves the program running without it.
void connect();

// The connection, closed or not; none when there was no bus or it would not have us.
GDBusConnection* connection();

}  // namespace session_bus
