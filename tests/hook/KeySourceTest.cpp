#include <gtest/gtest.h>

#include <map>
#include <string>

#include "hook/client/KeySource.h"

namespace orvane {
namespace {

TEST(KeySource, ChosenBySessionKindAndWhatIsAvailable) {
    using enum TDisplaySession;
    using enum TKeySource;
    struct TCase {
        TDisplaySession Session;
        bool Listener;
        bool Portal;
        TKeySource Source;
        const char* Text;
    };
    const TCase cases[] = {
        // X11: the listener sees every program; a portal is not needed there.
        {X11, true, false, Listener, "Works in all programs."},
        {X11, true, true, Listener, "Works in all programs."},
        {X11, false, false, Window, "Works only while Orvane has the focus."},
        {X11, false, true, Window, "Works only while Orvane has the focus."},
        // Wayland: the portal first, then the listener through XWayland, then the window.
        {Wayland, true, true, Portal, "Works in all programs."},
        {Wayland, false, true, Portal, "Works in all programs."},
        {Wayland, true, false, Listener, "Works in X11 programs only."},
        {Wayland, false, false, Window, "Works only while Orvane has the focus."},
    };
    for (const TCase& c : cases) {
        const TKeySource source = ChooseKeySource({c.Session, c.Listener, c.Portal});
        EXPECT_EQ(source, c.Source) << int(c.Session) << c.Listener << c.Portal;
        EXPECT_STREQ(CoverageText(CoverageOf(source, c.Session)), c.Text);
    }
}

TEST(KeySource, SessionKindFromTheEnvironment) {
    using enum TDisplaySession;
    struct TCase {
        std::map<std::string, std::string> Env;
        TDisplaySession Session;
    };
    const TCase cases[] = {
        {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, Wayland},
        // The desktop's word counts even when the other variable disagrees.
        {{{"XDG_SESSION_TYPE", "wayland"}}, Wayland},
        {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, X11},
        // A compositor started from a console: the session says "tty".
        {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}}, Wayland},
        {{{"XDG_SESSION_TYPE", "tty"}, {"DISPLAY", ":0"}}, X11},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}, Wayland},
        {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, X11},
        {{{"DISPLAY", ":0"}}, X11},
        {{}, X11},
    };
    for (const TCase& c : cases) {
        const auto get = [&](const char* name) -> const char* {
            const auto it = c.Env.find(name);
            return it == c.Env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(DetectDisplaySession(get), c.Session) << c.Env.size();
    }
}

}  // namespace
}  // namespace orvane
