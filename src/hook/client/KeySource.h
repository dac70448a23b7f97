#pragma once

#include <functional>
#include <string>

namespace orvane {

// Which source feeds the push-to-talk key table, and what the key then covers.
//
// An X11 session has the XInput 2 listener see every program. A Wayland session gives no
// program another one's keys: there the desktop's global shortcuts (the GlobalShortcuts portal)
// cover every program; without them the listener through XWayland sees the keys while an X11
// program has the focus. Where neither works only the program's own window sees the key. The
// window's own keys count in every case.

enum class TDisplaySession { X11, Wayland };

enum class TKeySource {
    Listener,  // the XInput 2 listener (libtapwick.so)
    Portal,    // the desktop's global shortcut, bound through the portal
    Window,    // the program's own window only
};

enum class TKeyCoverage { AllPrograms, X11Programs, OwnWindow };

struct TKeySourceFacts {
    TDisplaySession Session = TDisplaySession::X11;
    bool ListenerActive = false;  // the listener watches an X display (native or XWayland)
    bool PortalBound = false;     // the portal holds a bound push-to-talk shortcut
};

TKeySource ChooseKeySource(const TKeySourceFacts& facts);
TKeyCoverage CoverageOf(TKeySource source, TDisplaySession session);
// One short line under the push key in the settings: what the key covers. (Orvane's own window
// always counts; the settings column is narrow, so the line stays short.)
const char* CoverageText(TKeyCoverage coverage);

// The session kind from the environment: XDG_SESSION_TYPE when it says "wayland" or "x11",
// else whether WAYLAND_DISPLAY names a compositor.
using TGetEnv = std::function<const char*(const char* name)>;
TDisplaySession DetectDisplaySession(const TGetEnv& getEnv);

}  // namespace orvane
