#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hook/client/KeyNames.h"

namespace orvane {
namespace {

TEST(KeyNames, FixedAndRuleNames) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {1, "LBUTTON"},
        {4, "VK_4"},
        {8, "BACKSPACE"},
        {20, "CAPS LOCK"},
        {32, "SPACE BAR"},
        {44, "SNAP SHOT"},
        {47, "HELP"},
        {48, "0"},
        {57, "9"},
        {65, "A"},
        {90, "Z"},
        {91, "L WIN"},
        {93, "APPS"},
        {96, "NUMPAD0"},
        {105, "NUMPAD9"},
        {106, "GRAY *"},
        {108, "GRAY Sep"},
        {111, "GRAY /"},
        {112, "F1"},
        {123, "F12"},
        {135, "F24"},
        {144, "NUMLOCK"},
        {162, "L CNTRL"},
        {165, "R MENU"},
        {186, ";"},
        {192, "`"},
        {219, "["},
        {220, "\\"},
        {221, "]"},
        {222, "'"},
        {229, "PROCESS KEY"},
        {251, "ZOOM"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(VirtualKeyName(code), name) << code;
}

TEST(KeyNames, CodesWithoutNameGiveTheirNumber) {
    for (std::uint32_t code :
         {0u, 5u, 7u, 22u, 58u, 64u, 94u, 136u, 143u, 230u, 245u, 252u, 255u, 256u, 65535u}) {
        EXPECT_EQ(VirtualKeyName(code), "VK_" + std::to_string(code));
    }
}

TEST(KeyNames, EveryCodeBelow256HasOneDistinctNameExceptTheNumberedOnes) {
    // The 73 fixed names plus 10 digits, 26 letters, 10 keypad digits and 24 function keys.
    std::set<std::string> named;
    for (std::uint32_t code = 0; code < 256; ++code) {
        const std::string name = VirtualKeyName(code);
        ASSERT_FALSE(name.empty());
        if (name.rfind("VK_", 0) != 0 || code == 4) named.insert(name);
    }
    EXPECT_EQ(named.size(), 73u + 10u + 26u + 10u + 24u);
}

TEST(KeyNames, NativeKeysGiveTheListenersCodes) {
    constexpr std::uint32_t evdev = 8;
    EXPECT_EQ(VirtualKeyFromNativeKey(0xffc9 /* F12 */, 88 + evdev), 123u);
    EXPECT_EQ(VirtualKeyFromNativeKey('a', 30 + evdev), 65u);
    EXPECT_EQ(VirtualKeyFromNativeKey('A', 30 + evdev), 65u);
    EXPECT_EQ(VirtualKeyFromNativeKey('!', 2 + evdev), 49u);  // shift+1
    EXPECT_EQ(VirtualKeyFromNativeKey(0xff95 /* KP_Home */, 79 + evdev), 103u);
    EXPECT_EQ(VirtualKeyFromNativeKey(0, 0), 0u);
}

TEST(KeyNames, ShortcutTriggersAreKeySymNames) {
    // The desktop reads the preferred trigger as an XKB keysym name; keys without one leave
    // the trigger to the user.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {123, "F12"},    {112, "F1"},   {135, "F24"},      {'A', "a"},     {'Z', "z"},
        {'0', "0"},      {96, "KP_0"},  {105, "KP_9"},     {32, "space"},  {17, "Control_L"},
        {16, "Shift_L"}, {18, "Alt_L"}, {20, "Caps_Lock"}, {192, "grave"}, {220, "backslash"},
        {107, "KP_Add"}, {1, ""},       {4, ""},           {255, ""},      {300, ""},
    };
    for (const auto& [key, name] : cases) EXPECT_EQ(ShortcutTriggerName(key), name) << key;
}

}  // namespace
}  // namespace orvane
