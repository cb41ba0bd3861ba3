#!/usr/bin/python3
"""A stand-in for the desktop's Settings portal on a private session bus: answers the
colour-scheme and text-scaling-factor settings and announces a new value when one is written
to its standard input ("N" for a colour scheme, "text F" for a text scale).
Prints "ready" once it owns the portal's name, "changed N" or "changed text F" after each
announcement. Usage: fake_portal.py BUS_ADDRESS SCHEME [TEXT_SCALE]"""

import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
NS, KEY = "org.freedesktop.appearance", "color-scheme"
TEXT_NS, TEXT_KEY = "org.gnome.desktop.interface", "text-scaling-factor"
XML = f"""<node><interface name="{IFACE}">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>"""

scheme = int(sys.argv[2])
text_scale = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
loop = GLib.MainLoop()
conn = Gio.DBusConnection.new_for_address_sync(
    sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)


def on_call(_conn, _sender, _path, _iface, method, params, invocation):
    asked = tuple(params.unpack())
    if asked == (NS, KEY):
        value = GLib.Variant("u", scheme)
    elif asked == (TEXT_NS, TEXT_KEY):
        value = GLib.Variant("d", text_scale)
    else:
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
        return
    # Read wraps the value once more than ReadOne.
    inner = GLib.Variant("v", value) if method == "Read" else value
    invocation.return_value(GLib.Variant("(v)", (inner,)))


def on_input(_channel, _condition):
    global scheme, text_scale
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if words[0] == "text":
        text_scale = float(words[1])
        change = (TEXT_NS, TEXT_KEY, GLib.Variant("d", text_scale))
    else:
        scheme = int(words[0])
        change = (NS, KEY, GLib.Variant("u", scheme))
    conn.emit_signal(None, PATH, IFACE, "SettingChanged", GLib.Variant("(ssv)", change))
    conn.flush_sync(None)
    print("changed", *words, flush=True)
    return True


node = Gio.DBusNodeInfo.new_for_xml(XML)
conn.register_object(PATH, node.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(conn, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                               lambda *_: print("ready", flush=True), lambda *_: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                  on_input)
loop.run()
