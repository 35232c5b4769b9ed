#!/usr/bin/env python3
"""A session bus that fails its clients, at the address given as first argument (unix:path=...), in the way the
second names: "close" accepts and closes at once; "reject" refuses every authentication; "drop" lets the client
connect and greet the bus, then closes the connection. Writes "ready" on its standard output once it listens, and
runs until it is killed."""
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


def drop_after_greeting(connection, message, incoming):
    # The first message after the greeting finds the connection made, and closes it.
    if incoming and message.get_member() != "Hello":
        GLib.idle_add(lambda: connection.close(None, None, None) and False)
        return None
    return message


connections = []


def new_connection(server, connection):
    connections.append(connection)
    if mode == "close":
        connection.close(None, None, None)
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
