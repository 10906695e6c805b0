#!/usr/bin/python3
# A stand-in desktop notification server on a test's private session bus:
# it owns org.freedesktop.Notifications and writes each Notify call as a JSON
# line {"app", "summary", "body"} to the file it is given.
#   notifications.py BUS_ADDRESS OUT_FILE     (prints "ready" once it owns the name)
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus, out):
        super().__init__(bus, PATH)
        self.out = out
        self.next_id = 0

    # No "body-markup": the body arrives exactly as the program wrote it.
    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("e2e-recorder", "marlun-tests", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.out.write(json.dumps({"app": str(app), "summary": str(summary), "body": str(body)}, ensure_ascii=False) + "\n")
        self.out.flush()
        self.next_id += 1
        return dbus.UInt32(replaces or self.next_id)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    address, path = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    # The service goes with the test's bus.
    bus.set_exit_on_disconnect(True)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit(f"{NAME} is owned by another program on this bus")
    with open(path, "a", encoding="utf-8") as out:
        Recorder(bus, out)
        print("ready", flush=True)
        GLib.MainLoop().run()


if __name__ == "__main__":
    main()
