#!/usr/bin/python3
"""A second program that takes the desktop portal's bus name over, for tests.

    takeover_portal.py replace|queue

It serves org.freedesktop.portal.GlobalShortcuts itself (a portal frontend that accepts every
session and binding) and takes org.freedesktop.portal.Desktop from whoever owns it:
  replace   at once, with the replacement flag (the owner allowed replacement)
  queue     it waits in the name's queue and gets the name when the owner lets it go
It prints "owner" once it owns the name ("queued" before, in queue mode). The test plays it
through org.orvane.test.Takeover at /org/orvane/test on the name org.orvane.test.Takeover:
  Press(o) / Release(o)   Activated / Deactivated of "push-to-talk" for that session path,
                          whoever made the session
  PressOwn() -> u         Activated for each shortcut bound in its own sessions; how many
  ReleaseOwn() -> u       the same with Deactivated
  Sessions() -> u         the sessions it has made that are still open
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "org.orvane.test.Takeover"
EMPTY = dbus.Dictionary({}, signature="sv")


def now_ms():
    return dbus.UInt64(GLib.get_monotonic_time() // 1000)


def sender_part(sender):
    return str(sender)[1:].replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    def answer(self, response, results):
        # After the method's reply, as a portal does.
        def send():
            self.Response(dbus.UInt32(response), results)
            self.remove_from_connection()
            return False
        GLib.idle_add(send)


class Session(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.shortcuts = {}  # id -> trigger

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()

    def listed(self):
        return dbus.Array(
            [dbus.Struct((sid, dbus.Dictionary({"description": "Push to talk",
                                                "trigger_description": trigger},
                                               signature="sv")))
             for sid, trigger in self.shortcuts.items()],
            signature="(sa{sv})")


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = {}

    def request(self, sender, options):
        token = str(options.get("handle_token", "t%d" % GLib.get_monotonic_time()))
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        return Request(self.bus, path)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        request = self.request(sender, options)
        token = str(options.get("session_handle_token", "s%d" % GLib.get_monotonic_time()))
        path = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        self.sessions[path] = Session(self, path)
        request.answer(0, dbus.Dictionary({"session_handle": path}, signature="sv"))
        return request.__dbus_object_path__

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, options, sender=None):
        request = self.request(sender, options)
        session = self.sessions.get(str(session_handle))
        if session is None:
            request.answer(2, EMPTY)
        else:
            for sid, props in shortcuts:
                session.shortcuts[str(sid)] = str(props.get("preferred_trigger", ""))
            request.answer(0, dbus.Dictionary({"shortcuts": session.listed()}, signature="sv"))
        return request.__dbus_object_path__

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.UInt32(1)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({"version": dbus.UInt32(1)}, signature="sv")

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass


class Control(dbus.service.Object):
    def __init__(self, portal):
        super().__init__(portal.bus, "/org/orvane/test")
        self.portal = portal

    def own(self, signal):
        sent = 0
        for path, session in list(self.portal.sessions.items()):
            for sid in session.shortcuts:
                signal(dbus.ObjectPath(path), sid, now_ms(), EMPTY)
                sent += 1
        return sent

    @dbus.service.method(CONTROL, in_signature="o", out_signature="")
    def Press(self, path):
        self.portal.Activated(path, "push-to-talk", now_ms(), EMPTY)

    @dbus.service.method(CONTROL, in_signature="o", out_signature="")
    def Release(self, path):
        self.portal.Deactivated(path, "push-to-talk", now_ms(), EMPTY)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def PressOwn(self):
        return self.own(self.portal.Activated)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def ReleaseOwn(self):
        return self.own(self.portal.Deactivated)

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Sessions(self):
        return len(self.portal.sessions)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "replace"
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    control = Control(portal)
    control_name = dbus.service.BusName(CONTROL, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    owner = [False]

    def acquired(name):
        if name == NAME and not owner[0]:
            owner[0] = True
            print("owner", flush=True)

    def lost(name):
        if name == NAME:
            loop.quit()

    bus.add_signal_receiver(acquired, "NameAcquired", dbus.BUS_DAEMON_IFACE)
    bus.add_signal_receiver(lost, "NameLost", dbus.BUS_DAEMON_IFACE)
    flags = dbus.bus.NAME_FLAG_ALLOW_REPLACEMENT
    if mode == "replace":
        flags |= dbus.bus.NAME_FLAG_REPLACE_EXISTING | dbus.bus.NAME_FLAG_DO_NOT_QUEUE
    result = bus.request_name(NAME, flags)
    if result == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        acquired(NAME)
    elif result == dbus.bus.REQUEST_NAME_REPLY_IN_QUEUE:
        print("queued", flush=True)
    elif result == dbus.bus.REQUEST_NAME_REPLY_EXISTS:
        print("refused", flush=True)
        return 1
    bus.call_on_disconnection(lambda _: loop.quit())
    loop.run()
    del control_name, control, portal


if __name__ == "__main__":
    sys.exit(main())
