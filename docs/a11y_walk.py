#!/usr/bin/env python3
"""Drives the desktop client with the keyboard and prints what the accessibility bus says.

Run by docs/a11y_walk.sh, which sets up the desktop, the buses, a server and the client."""
import os
import signal
import subprocess
import time

import pyatspi
from gi.repository import GLib

PORT = os.environ["WALK_PORT"]
SERVER_PID = int(os.environ["WALK_SERVER_PID"])
CLI = os.environ["WALK_CLI"]

focus_log = []
focus_source = []
event_log = []


def describe(acc):
    try:
        text = '%s "%s"' % (acc.getRoleName(), acc.name)
        if acc.description:
            text += " (%s)" % acc.description
    except Exception:  # gone meanwhile
        return "?"
    try:
        text += " value=%g" % acc.queryValue().currentValue
    except Exception:
        pass
    return text


def in_client(event):
    try:
        return event.host_application.name == "Chorvanta Client"
    except Exception:
        return False


def on_event(event):
    if not in_client(event):
        return
    if event.type.startswith("object:state-changed:focused") or event.type.startswith("focus:"):
        if event.detail1 == 1 or event.type.startswith("focus:"):
            focus_log.append(describe(event.source))
            focus_source.append(event.source)
        return
    # What a screen reader may speak without the focus moving: objects that appear (a
    # notification, an alert, a dialog) and names that change on such objects.
    try:
        role = event.source.getRoleName()
    except Exception:
        return
    if role not in ("notification", "alert", "dialog", "status bar"):
        return
    if event.type.startswith("object:state-changed:showing") and event.detail1 != 1:
        return
    event_log.append("%s  %s" % (event.type, describe(event.source)))


pyatspi.Registry.registerEventListener(
    on_event, "object:state-changed:focused", "focus:", "object:state-changed:showing",
    "object:property-change:accessible-name")


def pump(seconds):
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop() or False)
    pyatspi.Registry.start()


def key(*keys, wait=0.4):
    for k in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=True)
        pump(wait)


def typed(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
    pump(0.3)


def tab_walk(title, presses=30, wait=0.4):
    """Tabs round the window until the focus comes back to where it started."""
    focus_log.clear()
    key("Tab", wait=1.5)
    first = focus_log[-1] if focus_log else None
    order = [first]
    for _ in range(presses):
        focus_log.clear()
        key("Tab", wait=wait)
        now = focus_log[-1] if focus_log else "(no focus event)"
        if now == first:
            break
        order.append(now)
    print("\n## Tab order: %s" % title)
    for i, item in enumerate(order, 1):
        print("%2d. %s" % (i, item))


def click_tree():
    """Gives the tree the focus with a click on its empty lower part."""
    geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                         text=True, check=True).stdout
    g = dict(line.split("=") for line in geo.split())
    subprocess.run(["xdotool", "mousemove", str(int(g["X"]) + 100), str(int(g["Y"]) + 380),
                    "click", "1"], check=True)
    pump(0.8)


def focus_now(title, *keys):
    focus_log.clear()
    key(*keys, wait=0.6)
    print("%s -> %s" % (title, focus_log[-1] if focus_log else "(no focus event)"))


def events(title):
    print("\n## Events: %s" % title)
    for line in event_log:
        print("  " + line)
    event_log.clear()


window = subprocess.run(["xdotool", "search", "--name", "^Chorvanta v"], capture_output=True,
                        text=True, check=True).stdout.split()[0]
subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
pump(1)

# Started with a server but no name, the window opens the connect dialog at once.
pump(1)
tab_walk("Connect To Server")
key("shift+Tab")  # back to the name
key("ctrl+a")
typed("Dana")
key("Tab", "ctrl+a")
typed("127.0.0.1:" + PORT)
event_log.clear()
key("Return", wait=3)
subprocess.run(["import", "-window", "root", "/tmp/a11y/walk_connect.png"])
events("connecting")
click_tree()
tab_walk("main window, Rooms tab, connected", wait=1)

print("\n## F6 / Ctrl+Tab from the tree")
focus_now("F6", "F6")
focus_now("F6", "F6")
focus_now("F6", "F6")
focus_now("Ctrl+Tab", "ctrl+Tab")
focus_now("Shift+F6", "shift+F6")
focus_now("Shift+F6", "shift+F6")

# The Settings tab: Tab from the tree to the tab bar, then the right arrow.
click_tree()
key("Tab", "Right", wait=1.5)
tab_walk("main window, Settings tab", presses=40, wait=1)
for _ in range(60):  # back to the tab bar, then to the Rooms tab
    focus_log.clear()
    key("shift+Tab", wait=0.5)
    if focus_log and focus_log[-1].startswith("page tab"):
        break
key("Left", wait=1)
click_tree()

event_log.clear()
peer = subprocess.Popen([CLI, "--server", "127.0.0.1", "--port", PORT, "--name", "Erin"],
                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
pump(3)
events("a peer (Erin) joins the user's room")

# The tree: through the entries with the arrows.
print("\n## The tree, Home then Down to Erin")
for k in ["Home", "Down", "Down", "Down"]:
    focus_now(k, k)
    if focus_source:
        try:
            item = focus_source[-1]
            states = [pyatspi.stateToString(x) for x in item.getState().getStates()
                      if x in (pyatspi.STATE_EXPANDABLE, pyatspi.STATE_EXPANDED,
                               pyatspi.STATE_SELECTED, pyatspi.STATE_FOCUSED)]
            print("      states: %s; attributes: %s" % (", ".join(states), item.getAttributes()))
        except Exception as e:
            print("      (%s)" % e)

# Erin's popup (Shift+F10): "Get player stats" is its first enabled item.
key("shift+F10", wait=1.5)
key("Down", wait=0.5)
key("Return", wait=2)
tab_walk("Player Statistics", presses=20)
key("Escape", wait=1)
# Her popup again: "Volume…" is the last item but one.
key("shift+F10", wait=1.5)
key("Up", "Up", wait=0.5)
key("Return", wait=1.5)
tab_walk("Volume", presses=10)
key("Escape", wait=1)

event_log.clear()
key("ctrl+t", wait=1)
events("Ctrl+T (who is talking)")

event_log.clear()
os.kill(SERVER_PID, signal.SIGTERM)
pump(4)
events("the connection is lost (the server stopped)")
peer.kill()
