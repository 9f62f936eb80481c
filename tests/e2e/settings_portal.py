#!/usr/bin/env python3
"""A stand-in for the desktop's settings portal in end-to-end tests.

Owns org.freedesktop.portal.Desktop on the session bus that
DBUS_SESSION_BUS_ADDRESS names and answers org.freedesktop.portal.Settings
(version 2: Read, ReadOne, ReadAll) with one setting, the appearance's
colour scheme (0 no preference, 1 prefer dark, 2 prefer light). SIGUSR1
switches it to prefer dark, SIGUSR2 to prefer light, each announced with SettingChanged as the desktop does when the user switches.

Usage: settings_portal.py SCHEME
Prints "READY" once the name is owned.
"""
import signal
import sys

from gi.repository import Gio, GLib

NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"
INTERFACE = "org.freedesktop.portal.Settings"
XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
PATH = "/org/freedesktop/portal/desktop"


def main():
    scheme = [int(sys.argv[1])]
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def value():
        return GLib.Variant("u", scheme[0])

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "ReadAll":
            wanted = parameters.unpack()[0]
            found = {NAMESPACE: {KEY: value()}} if not wanted or NAMESPACE in wanted else {}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (found,)))
            return
        namespace, key = parameters.unpack()
        if (namespace, key) != (NAMESPACE, KEY):
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        elif method == "ReadOne":
            invocation.return_value(GLib.Variant("(v)", (value(),)))
        else:  # Read, of version 1, wraps the value once more
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value()),)))

    def on_property(connection, sender, path, interface, name):
        return GLib.Variant("u", 2)

    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object(PATH, node.interfaces[0], on_call, on_property, None)

    def switch_to(wanted):
        scheme[0] = wanted
        bus.emit_signal(None, PATH, INTERFACE, "SettingChanged",
                        GLib.Variant("(ssv)", (NAMESPACE, KEY, value())))
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, switch_to, 1)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, switch_to, 2)

    def on_name(connection, name):
        print("READY", flush=True)

    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_name, None)
    loop.run()


if __name__ == "__main__":
    main()
