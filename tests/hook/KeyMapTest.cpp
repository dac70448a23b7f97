#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "hook/lib/KeyChannel.h"
#include "hook/lib/KeyMap.h"

namespace orvane::tapwick {
namespace {

TEST(KeyMap, KeySymsGiveVirtualKeys) {
    struct TCase {
        std::uint32_t KeySym;
        std::uint32_t Code;
    };
    const std::vector<TCase> cases = {
        {XK_a, 'A'},
        {XK_Z, 'Z'},
        {XK_0, '0'},
        {XK_9, '9'},
        {XK_F1, 112},
        {XK_F12, 123},
        {XK_F24, 135},
        {XK_space, 32},
        {XK_Return, 13},
        {XK_Escape, 27},
        {XK_BackSpace, 8},
        {XK_Tab, 9},
        {XK_Shift_L, 16},
        {XK_Shift_R, 16},
        {XK_Control_R, 17},
        {XK_Alt_L, 18},
        {XK_ISO_Level3_Shift, 18},
        {XK_Super_L, 91},
        {XK_Menu, 93},
        {XK_Caps_Lock, 20},
        {XK_Prior, 33},
        {XK_Next, 34},
        {XK_End, 35},
        {XK_Home, 36},
        {XK_Left, 37},
        {XK_Down, 40},
        {XK_Insert, 45},
        {XK_Delete, 46},
        {XK_Print, 44},
        {XK_Pause, 19},
        {XK_Num_Lock, 144},
        {XK_Scroll_Lock, 145},
        {XK_KP_0, 96},
        {XK_KP_9, 105},
        {XK_KP_Home, 103},
        {XK_KP_Insert, 96},
        {XK_KP_Multiply, 106},
        {XK_KP_Add, 107},
        {XK_KP_Subtract, 109},
        {XK_KP_Decimal, 110},
        {XK_KP_Delete, 110},
        {XK_KP_Divide, 111},
        {XK_KP_Enter, 13},
        {XK_semicolon, 186},
        {XK_equal, 187},
        {XK_comma, 188},
        {XK_minus, 189},
        {XK_period, 190},
        {XK_slash, 191},
        {XK_grave, 192},
        {XK_bracketleft, 219},
        {XK_backslash, 220},
        {XK_bracketright, 221},
        {XK_apostrophe, 222},
        {XK_question, 191},
        // Keysyms without a code.
        {XK_exclam, 0},
        {XK_eacute, 0},
        {0, 0},
        {0x1000444, 0},
    };
    for (const TCase& c : cases) EXPECT_EQ(VirtualKeyFromKeySym(c.KeySym), c.Code) << c.KeySym;
}

TEST(KeyMap, UnnamedKeySymsFallBackToTheShiftedLevelThenThePosition) {
    constexpr std::uint32_t evdev = 8;
    // A French digit row: "&" unshifted, "1" shifted.
    EXPECT_EQ(VirtualKeyFromKey(XK_ampersand, XK_1, 2 + evdev), '1');
    // A Cyrillic letter on the US "A" key.
    EXPECT_EQ(VirtualKeyFromKey(0x6c6 /* Cyrillic_ef */, 0x6e6, 30 + evdev), 'A');
    // A named unshifted keysym wins over the key's position.
    EXPECT_EQ(VirtualKeyFromKey(XK_q, XK_Q, 30 + evdev), 'Q');
    EXPECT_EQ(VirtualKeyFromKey(0, 0, 200), 0u);
    EXPECT_EQ(VirtualKeyFromKeyCode(0), 0u);
}

TEST(KeyMap, ScanCodesAndExtendedBit) {
    constexpr std::uint32_t evdev = 8;
    EXPECT_EQ(ScanFlagsFromKeyCode(1 + evdev), 0x01u << 16);                     // Escape
    EXPECT_EQ(ScanFlagsFromKeyCode(30 + evdev), 0x1Eu << 16);                    // A
    EXPECT_EQ(ScanFlagsFromKeyCode(88 + evdev), 0x58u << 16);                    // F12
    EXPECT_EQ(ScanFlagsFromKeyCode(71 + evdev), 0x47u << 16);                    // keypad 7
    EXPECT_EQ(ScanFlagsFromKeyCode(102 + evdev), (0x47u << 16) | FlagExtended);  // Home
    EXPECT_EQ(ScanFlagsFromKeyCode(97 + evdev), (0x1Du << 16) | FlagExtended);   // right Ctrl
    EXPECT_EQ(ScanFlagsFromKeyCode(96 + evdev), (0x1Cu << 16) | FlagExtended);   // keypad Enter
    EXPECT_EQ(ScanFlagsFromKeyCode(0), 0u);
    EXPECT_EQ(ScanFlagsFromKeyCode(255), 0u);
}

TEST(KeyMap, KeyStrokeFlags) {
    constexpr std::uint32_t f12 = 88 + 8;
    EXPECT_EQ(KeyStrokeFlags(f12, false, false, false), 0x00580001u);
    EXPECT_EQ(KeyStrokeFlags(f12, false, true, false), 0x40580001u);
    EXPECT_EQ(KeyStrokeFlags(f12, true, false, false), 0xC0580001u);
    EXPECT_EQ(KeyStrokeFlags(f12, true, true, true), 0xE0580001u);
}

TEST(KeyChannel, DatagramIsTwoLittleEndianWords) {
    const TKeyDatagram d = EncodeKeyEvent({0x0001007B, 0xC0580001});
    const TKeyDatagram expected = {0x7B, 0x00, 0x01, 0x00, 0x01, 0x00, 0x58, 0xC0};
    EXPECT_EQ(d, expected);
    const auto back = DecodeKeyEvent(d.data(), d.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Code, 0x0001007Bu);
    EXPECT_EQ(back->Flags, 0xC0580001u);
    EXPECT_FALSE(DecodeKeyEvent(d.data(), 7));
    EXPECT_FALSE(DecodeKeyEvent(d.data(), 9));
}

TEST(KeyChannel, PathsAndAddresses) {
    EXPECT_EQ(DefaultChannelPath(), PrivateFolder() + "/ChorvantaClient");
    EXPECT_EQ(ChannelPath("Other"), PrivateFolder() + "/Other");
    EXPECT_EQ(ChannelPath("/tmp/x/chan"), "/tmp/x/chan");
    const auto address = ChannelAddress("/run/user/0/ChorvantaClient");
    ASSERT_TRUE(address);
    EXPECT_EQ(std::string(address->Address.sun_path), "/run/user/0/ChorvantaClient");
    EXPECT_EQ(address->Length, offsetof(sockaddr_un, sun_path) + 28);
    EXPECT_FALSE(ChannelAddress(""));
    EXPECT_FALSE(ChannelAddress("relative/ChorvantaClient"));
    EXPECT_FALSE(ChannelAddress("/" + std::string(107, 'x')));
    EXPECT_TRUE(ChannelAddress("/" + std::string(106, 'x')));
    EXPECT_FALSE(ChannelAddress(std::string("/a\0b", 4)));
}

// The folder of the channel: the login's runtime folder when only its user may enter it,
// otherwise a folder under the user's cache folder.
TEST(KeyChannel, PrivateFolderTrustsOnlyAClosedRuntimeFolderOfTheUser) {
    struct TSaved {
        std::string Name;
        std::optional<std::string> Value;
    };
    std::vector<TSaved> saved;
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    std::string pattern = "/tmp/orvane-keymap-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::string runtime = pattern;
    setenv("HOME", "/home/dana", 1);
    unsetenv("XDG_CACHE_HOME");
    struct TCase {
        const char* Runtime;  // nullptr: unset
        mode_t Mode;
        const char* Cache;
        std::string Expected;
    };
    const std::vector<TCase> cases = {
        {runtime.c_str(), 0700, nullptr, runtime},
        {runtime.c_str(), 0750, nullptr, "/home/dana/.cache/orvane"},
        {runtime.c_str(), 0701, "/var/cache/dana", "/var/cache/dana/orvane"},
        {"run/user/0", 0700, nullptr, "/home/dana/.cache/orvane"},  // relative: ignored
        {"/nonexistent/run", 0700, nullptr, "/home/dana/.cache/orvane"},
        {nullptr, 0700, "relative", "/home/dana/.cache/orvane"},
    };
    for (const TCase& c : cases) {
        chmod(runtime.c_str(), c.Mode);
        c.Runtime ? setenv("XDG_RUNTIME_DIR", c.Runtime, 1) : unsetenv("XDG_RUNTIME_DIR");
        c.Cache ? setenv("XDG_CACHE_HOME", c.Cache, 1) : unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(PrivateFolder(), c.Expected) << (c.Runtime ? c.Runtime : "-") << " " << c.Mode;
    }
    const std::string link = runtime + "-link";
    chmod(runtime.c_str(), 0700);
    ASSERT_EQ(symlink(runtime.c_str(), link.c_str()), 0);
    setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(PrivateFolder(), "/home/dana/.cache/orvane");
    EXPECT_EQ(FolderProblem(link), link + " is a symbolic link");
    unlink(link.c_str());
    rmdir(runtime.c_str());
    for (const TSaved& s : saved)
        s.Value ? setenv(s.Name.c_str(), s.Value->c_str(), 1) : unsetenv(s.Name.c_str());
}

}  // namespace
}  // namespace orvane::tapwick
