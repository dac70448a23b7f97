#include "hook/client/KeyNames.h"

#include <array>

#include "hook/lib/KeyMap.h"

namespace orvane {

namespace {

struct TFixedName {
    std::uint8_t Code;
    const char* Name;
};

// Code 4 is named "VK_4" on purpose: that is the label users have always seen for it.
constexpr std::array<TFixedName, 73> FixedNames{{
    {1, "LBUTTON"},       {2, "RBUTTON"},     {3, "CANCEL"},        {4, "VK_4"},
    {8, "BACKSPACE"},     {9, "TAB"},         {12, "CLEAR"},        {13, "ENTER"},
    {16, "SHIFT"},        {17, "CTRL"},       {18, "ALT"},          {19, "PAUSE"},
    {20, "CAPS LOCK"},    {21, "KANA"},       {23, "JUNJA"},        {24, "FINAL"},
    {25, "HANJA"},        {27, "ESCAPE"},     {28, "CONVERT"},      {29, "NONCONVERT"},
    {30, "ACCEPT"},       {31, "MODECHANGE"}, {32, "SPACE BAR"},    {33, "PAGE UP"},
    {34, "PAGE DOWN"},    {35, "END"},        {36, "HOME"},         {37, "LEFT"},
    {38, "UP"},           {39, "RIGHT"},      {40, "DOWN"},         {41, "SELECT"},
    {42, "PRINT SCREEN"}, {43, "EXECUTE"},    {44, "SNAP SHOT"},    {45, "INSERT"},
    {46, "DELETE"},       {47, "HELP"},       {91, "L WIN"},        {92, "R WIN"},
    {93, "APPS"},         {106, "GRAY *"},    {107, "GRAY +"},      {108, "GRAY Sep"},
    {109, "GRAY -"},      {110, "GRAY ."},    {111, "GRAY /"},      {144, "NUMLOCK"},
    {145, "SCROLL LOCK"}, {160, "L SHIFT"},   {161, "R SHIFT"},     {162, "L CNTRL"},
    {163, "R CNTRL"},     {164, "L MENU"},    {165, "R MENU"},      {186, ";"},
    {187, "="},           {188, ","},         {189, "-"},           {190, "."},
    {191, "/"},           {192, "`"},         {219, "["},           {220, "\\"},
    {221, "]"},           {222, "'"},         {229, "PROCESS KEY"}, {246, "ATTN"},
    {247, "CRSEL"},       {248, "EXSEL"},     {249, "EREOF"},       {250, "PLAY"},
    {251, "ZOOM"},
}};

struct TTriggerName {
    std::uint8_t Code;
    const char* Name;
};

constexpr TTriggerName TriggerNames[] = {
    {8, "BackSpace"},      {9, "Tab"},          {13, "Return"},       {16, "Shift_L"},
    {17, "Control_L"},     {18, "Alt_L"},       {19, "Pause"},        {20, "Caps_Lock"},
    {27, "Escape"},        {32, "space"},       {33, "Prior"},        {34, "Next"},
    {35, "End"},           {36, "Home"},        {37, "Left"},         {38, "Up"},
    {39, "Right"},         {40, "Down"},        {44, "Print"},        {45, "Insert"},
    {46, "Delete"},        {91, "Super_L"},     {92, "Super_R"},      {93, "Menu"},
    {106, "KP_Multiply"},  {107, "KP_Add"},     {109, "KP_Subtract"}, {110, "KP_Decimal"},
    {111, "KP_Divide"},    {144, "Num_Lock"},   {145, "Scroll_Lock"}, {186, "semicolon"},
    {187, "equal"},        {188, "comma"},      {189, "minus"},       {190, "period"},
    {191, "slash"},        {192, "grave"},      {219, "bracketleft"}, {220, "backslash"},
    {221, "bracketright"}, {222, "apostrophe"},
};

}  // namespace

std::string ShortcutTriggerName(std::uint32_t key) {
    if (key >= '0' && key <= '9') return std::string(1, static_cast<char>(key));
    if (key >= 'A' && key <= 'Z') return std::string(1, static_cast<char>(key - 'A' + 'a'));
    if (key >= 96 && key <= 105) return "KP_" + std::to_string(key - 96);
    if (key >= 112 && key <= 135) return "F" + std::to_string(key - 111);
    for (const TTriggerName& entry : TriggerNames) {
        if (entry.Code == key) return entry.Name;
    }
    return {};
}

std::string VirtualKeyName(std::uint32_t key) {
    if (key >= 1 && key <= 251) {
        for (const TFixedName& entry : FixedNames) {
            if (entry.Code == key) return entry.Name;
        }
        if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
            return std::string(1, static_cast<char>(key));
        }
        if (key >= 96 && key <= 105) return "NUMPAD" + std::to_string(key - 96);
        if (key >= 112 && key <= 135) return "F" + std::to_string(key - 111);
    }
    return "VK_" + std::to_string(key);
}

std::uint32_t VirtualKeyFromNativeKey(std::uint32_t keySym, std::uint32_t keyCode) {
    // A shifted keysym such as "!" has no code of its own; the key's position then names it.
    if (std::uint32_t code = tapwick::VirtualKeyFromKeySym(keySym)) return code;
    return tapwick::VirtualKeyFromKeyCode(keyCode);
}

}  // namespace orvane
