#include "hook/client/KeySource.h"

#include <cstring>

namespace orvane {

TKeySource ChooseKeySource(const TKeySourceFacts& facts) {
    // On X11 the listener already sees every program, with no binding for the user to confirm.
    if (facts.Session == TDisplaySession::X11)
        return facts.ListenerActive ? TKeySource::Listener : TKeySource::Window;
    if (facts.PortalBound) return TKeySource::Portal;
    return facts.ListenerActive ? TKeySource::Listener : TKeySource::Window;
}

TKeyCoverage CoverageOf(TKeySource source, TDisplaySession session) {
    switch (source) {
        case TKeySource::Portal:
            return TKeyCoverage::AllPrograms;
        case TKeySource::Listener:
            return session == TDisplaySession::X11 ? TKeyCoverage::AllPrograms
                                                   : TKeyCoverage::X11Programs;
        case TKeySource::Window:
            break;
    }
    return TKeyCoverage::OwnWindow;
}

const char* CoverageText(TKeyCoverage coverage) {
    switch (coverage) {
        case TKeyCoverage::AllPrograms:
            return "Works in all programs.";
        case TKeyCoverage::X11Programs:
            return "Works in X11 programs only.";
        case TKeyCoverage::OwnWindow:
            break;
    }
    return "Works only while Orvane has the focus.";
}

TDisplaySession DetectDisplaySession(const TGetEnv& getEnv) {
    const char* type = getEnv("XDG_SESSION_TYPE");
    if (type && std::strcmp(type, "wayland") == 0) return TDisplaySession::Wayland;
    if (type && std::strcmp(type, "x11") == 0) return TDisplaySession::X11;
    // Any other kind ("tty" for a compositor started from a console): a Wayland display decides.
    const char* wayland = getEnv("WAYLAND_DISPLAY");
    return wayland && *wayland ? TDisplaySession::Wayland : TDisplaySession::X11;
}

}  // namespace orvane
