#!/usr/bin/env python3
"""A session bus that fails its clients, at the address given as first argument (unix:path=...), in the way the
second names: "close" accepts and closes at once; "reject" refuses every authentication; "drop" lets the client
connect and greet the bus, and closes the connection at the client's next message. Writes "ready" on its standard
output once it listens, and runs until it is killed."""
import sys

from gi.repository import Gio, GLib

address, mode = sys.argv[1], sys.argv[2]

BUS_INTERFACE = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.DBus">
    <method name="Hello"><arg type="s" direction="out"/></method>
  </interface>
</node>
""").interfaces[0]


def greeted(connection, sender, path, interface, method, parameters, invocation):
    invocation.return_value(GLib.Variant("(s)", (":1.1",)))


def close(connection):
    connection.close(None, None, None)
    return GLib.SOURCE_REMOVE


def drop_after_greeting(connection, message, incoming):
    # Runs in GDBus's message thread: the connection is closed from the main loop.
    if incoming and message.get_member() != "Hello":
        GLib.idle_add(close, connection)
        return None
    return message


# The connections taken, kept: one that nothing refers to would be closed when Python lets it go.
connections = []


def new_connection(server, connection):
    connections.append(connection)
    if mode == "close":
        close(connection)
        return True
    connection.register_object("/org/freedesktop/DBus", BUS_INTERFACE, greeted, None, None)
    connection.add_filter(drop_after_greeting)
    return True


observer = Gio.DBusAuthObserver()
if mode == "reject":
    observer.connect("allow-mechanism", lambda observer, mechanism: False)
server = Gio.DBusServer.new_sync(address, Gio.DBusServerFlags.NONE, Gio.dbus_generate_guid(), observer, None)
server.connect("new-connection", new_connection)
server.start()
print("ready", flush=True)
GLib.MainLoop().run()
