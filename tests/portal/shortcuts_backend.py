#!/usr/bin/python3
"""A desktop's GlobalShortcuts portal backend for tests.

It owns org.freedesktop.impl.portal.desktop.orvanetest on the session bus, accepts every
session and every binding (or answers BindShortcuts as the test asks), and lets the test play
the user through org.orvane.test.Shortcuts at /org/orvane/test:
  Press() / Release()     Activated / Deactivated for each bound shortcut of every session
  PressOne(s) / ReleaseOne(s)  the same for the bound shortcut of that id only
  SetBindAnswer(u)        the response of the next BindShortcuts calls (0 bound, 1 declined)
  ChangeTrigger(s)        the user set (another) trigger in the desktop's settings
  RemoveShortcuts()       the user removed the binding in the desktop's settings
  CloseSessions()         the desktop closes every session
  Bound() -> as           "id=preferred trigger" of every shortcut bound so far, in order
  SessionPaths() -> ao    the open sessions' object paths (the program's own session handles)
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.orvanetest"
IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
SESSION = "org.freedesktop.impl.portal.Session"
CONTROL = "org.orvane.test.Shortcuts"
EMPTY = dbus.Dictionary({}, signature="sv")


class ImplSession(dbus.service.Object):
    def __init__(self, backend, path):
        super().__init__(backend.bus, path)
        self.backend = backend
        self.path = path
        self.shortcuts = {}  # id -> trigger description
        self.known = []  # every id the program asked for, bound or not

    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.backend.sessions.pop(self.path, None)
        self.remove_from_connection()

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass

    def listed(self):
        return dbus.Array(
            [dbus.Struct((sid, dbus.Dictionary({"description": "Push to talk",
                                                "trigger_description": trigger},
                                               signature="sv")))
             for sid, trigger in self.shortcuts.items()],
            signature="(sa{sv})")


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.sessions = {}
        self.answer = 0
        self.bound = []
        self.control = Control(self)

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.sessions[str(session_handle)] = ImplSession(self, str(session_handle))
        return 0, EMPTY

    @dbus.service.method(IMPL, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        session = self.sessions.get(str(session_handle))
        if session is None or self.answer != 0:
            return self.answer or 2, EMPTY
        for sid, props in shortcuts:
            trigger = str(props.get("preferred_trigger", ""))
            self.bound.append("%s=%s" % (sid, trigger))
            session.shortcuts[str(sid)] = trigger
            if str(sid) not in session.known:
                session.known.append(str(sid))
        return 0, dbus.Dictionary({"shortcuts": session.listed()}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        session = self.sessions.get(str(session_handle))
        if session is None:
            return 2, EMPTY
        return 0, dbus.Dictionary({"shortcuts": session.listed()}, signature="sv")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.UInt32(1)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({"version": dbus.UInt32(1)}, signature="sv")

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass


class Control(dbus.service.Object):
    def __init__(self, backend):
        super().__init__(backend.bus, "/org/orvane/test")
        self.backend = backend

    def each_bound(self):
        for path, session in list(self.backend.sessions.items()):
            for sid in session.shortcuts:
                yield dbus.ObjectPath(path), sid

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Press(self):
        sent = 0
        for path, sid in self.each_bound():
            self.backend.Activated(path, sid, dbus.UInt64(GLib.get_monotonic_time() // 1000), EMPTY)
            sent += 1
        return sent

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Release(self):
        sent = 0
        for path, sid in self.each_bound():
            self.backend.Deactivated(path, sid, dbus.UInt64(GLib.get_monotonic_time() // 1000), EMPTY)
            sent += 1
        return sent

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def PressOne(self, shortcut):
        sent = 0
        for path, sid in self.each_bound():
            if sid == shortcut:
                self.backend.Activated(path, sid, dbus.UInt64(GLib.get_monotonic_time() // 1000),
                                       EMPTY)
                sent += 1
        return sent

    @dbus.service.method(CONTROL, in_signature="s", out_signature="u")
    def ReleaseOne(self, shortcut):
        sent = 0
        for path, sid in self.each_bound():
            if sid == shortcut:
                self.backend.Deactivated(path, sid,
                                         dbus.UInt64(GLib.get_monotonic_time() // 1000), EMPTY)
                sent += 1
        return sent

    @dbus.service.method(CONTROL, in_signature="u", out_signature="")
    def SetBindAnswer(self, answer):
        self.backend.answer = int(answer)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="")
    def ChangeTrigger(self, trigger):
        for path, session in list(self.backend.sessions.items()):
            for sid in session.known:
                session.shortcuts[sid] = str(trigger)
            self.backend.ShortcutsChanged(dbus.ObjectPath(path), session.listed())

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def RemoveShortcuts(self):
        for path, session in list(self.backend.sessions.items()):
            session.shortcuts.clear()
            self.backend.ShortcutsChanged(dbus.ObjectPath(path), session.listed())

    @dbus.service.method(CONTROL, in_signature="", out_signature="")
    def CloseSessions(self):
        for path, session in list(self.backend.sessions.items()):
            session.Closed()
            self.backend.sessions.pop(path, None)
            session.remove_from_connection()

    @dbus.service.method(CONTROL, in_signature="", out_signature="as")
    def Bound(self):
        return dbus.Array(self.backend.bound, signature="s")

    @dbus.service.method(CONTROL, in_signature="", out_signature="ao")
    def SessionPaths(self):
        return dbus.Array([dbus.ObjectPath(p) for p in self.backend.sessions], signature="o")

    @dbus.service.method(CONTROL, in_signature="", out_signature="u")
    def Sessions(self):
        return len(self.backend.sessions)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus)
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _: loop.quit())
    loop.run()
    del name, backend


if __name__ == "__main__":
    sys.exit(main())
