#include "hook/lib/KeyMap.h"

#include <X11/keysym.h>

#include <array>

namespace orvane::tapwick {

namespace {

struct TKeySymCode {
    std::uint32_t KeySym;
    std::uint8_t Code;
};

constexpr TKeySymCode KeySymCodes[] = {
    {XK_BackSpace, 8},
    {XK_Tab, 9},
    {XK_ISO_Left_Tab, 9},
    {XK_Clear, 12},
    {XK_Return, 13},
    {XK_Pause, 19},
    {XK_Scroll_Lock, 145},
    {XK_Sys_Req, 44},
    {XK_Escape, 27},
    {XK_Delete, 46},
    {XK_Home, 36},
    {XK_Left, 37},
    {XK_Up, 38},
    {XK_Right, 39},
    {XK_Down, 40},
    {XK_Prior, 33},
    {XK_Next, 34},
    {XK_End, 35},
    {XK_Begin, 12},
    {XK_Select, 41},
    {XK_Print, 44},
    {XK_Execute, 43},
    {XK_Insert, 45},
    {XK_Menu, 93},
    {XK_Cancel, 3},
    {XK_Help, 47},
    {XK_Break, 3},
    {XK_Num_Lock, 144},
    {XK_Caps_Lock, 20},
    {XK_Shift_L, 16},
    {XK_Shift_R, 16},
    {XK_Control_L, 17},
    {XK_Control_R, 17},
    {XK_Alt_L, 18},
    {XK_Alt_R, 18},
    {XK_Meta_L, 18},
    {XK_Meta_R, 18},
    {XK_ISO_Level3_Shift, 18},
    {XK_Super_L, 91},
    {XK_Super_R, 92},
    {XK_Kanji, 25},
    {XK_Muhenkan, 29},
    {XK_Henkan, 28},
    {XK_Hiragana_Katakana, 21},
    {XK_Kana_Lock, 21},
    {XK_Hangul, 21},
    {XK_Hangul_Hanja, 25},
    {XK_KP_Space, 32},
    {XK_KP_Tab, 9},
    {XK_KP_Enter, 13},
    {XK_KP_Insert, 96},
    {XK_KP_End, 97},
    {XK_KP_Down, 98},
    {XK_KP_Next, 99},
    {XK_KP_Left, 100},
    {XK_KP_Begin, 101},
    {XK_KP_Right, 102},
    {XK_KP_Home, 103},
    {XK_KP_Up, 104},
    {XK_KP_Prior, 105},
    {XK_KP_Multiply, 106},
    {XK_KP_Add, 107},
    {XK_KP_Separator, 108},
    {XK_KP_Subtract, 109},
    {XK_KP_Decimal, 110},
    {XK_KP_Delete, 110},
    {XK_KP_Divide, 111},
    {XK_space, 32},
    {XK_semicolon, 186},
    {XK_colon, 186},
    {XK_equal, 187},
    {XK_plus, 187},
    {XK_comma, 188},
    {XK_less, 188},
    {XK_minus, 189},
    {XK_underscore, 189},
    {XK_period, 190},
    {XK_greater, 190},
    {XK_slash, 191},
    {XK_question, 191},
    {XK_grave, 192},
    {XK_asciitilde, 192},
    {XK_bracketleft, 219},
    {XK_braceleft, 219},
    {XK_backslash, 220},
    {XK_bar, 220},
    {XK_bracketright, 221},
    {XK_braceright, 221},
    {XK_apostrophe, 222},
    {XK_quotedbl, 222},
};

// Evdev key codes of a US keyboard's main block, by virtual-key code.
struct TPositionCode {
    std::uint8_t Evdev;
    std::uint8_t Code;
};

constexpr TPositionCode PositionCodes[] = {
    {2, '1'},  {3, '2'},  {4, '3'},  {5, '4'},  {6, '5'},  {7, '6'},  {8, '7'},  {9, '8'},
    {10, '9'}, {11, '0'}, {12, 189}, {13, 187}, {16, 'Q'}, {17, 'W'}, {18, 'E'}, {19, 'R'},
    {20, 'T'}, {21, 'Y'}, {22, 'U'}, {23, 'I'}, {24, 'O'}, {25, 'P'}, {26, 219}, {27, 221},
    {30, 'A'}, {31, 'S'}, {32, 'D'}, {33, 'F'}, {34, 'G'}, {35, 'H'}, {36, 'J'}, {37, 'K'},
    {38, 'L'}, {39, 186}, {40, 222}, {41, 192}, {43, 220}, {44, 'Z'}, {45, 'X'}, {46, 'C'},
    {47, 'V'}, {48, 'B'}, {49, 'N'}, {50, 'M'}, {51, 188}, {52, 190}, {53, 191},
};

// Evdev codes whose PC scan code differs from the evdev code, mostly the E0-prefixed keys.
struct TScanCode {
    std::uint8_t Evdev;
    std::uint8_t Scan;
    bool Extended;
};

constexpr TScanCode ScanCodes[] = {
    {69, 0x45, true},   {96, 0x1C, true},   {97, 0x1D, true},   {98, 0x35, true},
    {99, 0x37, true},   {100, 0x38, true},  {102, 0x47, true},  {103, 0x48, true},
    {104, 0x49, true},  {105, 0x4B, true},  {106, 0x4D, true},  {107, 0x4F, true},
    {108, 0x50, true},  {109, 0x51, true},  {110, 0x52, true},  {111, 0x53, true},
    {119, 0x45, false}, {125, 0x5B, true},  {126, 0x5C, true},  {127, 0x5D, true},
    {183, 0x64, false}, {184, 0x65, false}, {185, 0x66, false}, {186, 0x67, false},
    {187, 0x68, false}, {188, 0x69, false}, {189, 0x6A, false}, {190, 0x6B, false},
    {191, 0x6C, false}, {192, 0x6D, false}, {193, 0x6E, false}, {194, 0x76, false},
};

constexpr std::uint32_t EvdevOffset = 8;

}  // namespace

std::uint32_t VirtualKeyFromKeySym(std::uint32_t keySym) {
    if (keySym >= XK_a && keySym <= XK_z) return keySym - XK_a + 'A';
    if (keySym >= XK_A && keySym <= XK_Z) return keySym;
    if (keySym >= XK_0 && keySym <= XK_9) return keySym;
    if (keySym >= XK_KP_0 && keySym <= XK_KP_9) return keySym - XK_KP_0 + 96;
    if (keySym >= XK_F1 && keySym <= XK_F24) return keySym - XK_F1 + 112;
    for (const TKeySymCode& entry : KeySymCodes) {
        if (entry.KeySym == keySym) return entry.Code;
    }
    return 0;
}

std::uint32_t VirtualKeyFromKeyCode(std::uint32_t keyCode) {
    for (const TPositionCode& entry : PositionCodes) {
        if (entry.Evdev + EvdevOffset == keyCode) return entry.Code;
    }
    return 0;
}

std::uint32_t VirtualKeyFromKey(std::uint32_t keySym0, std::uint32_t keySym1,
                                std::uint32_t keyCode) {
    if (std::uint32_t code = VirtualKeyFromKeySym(keySym0)) return code;
    // A layout may put a symbol on the unshifted level and the digit on the shifted one.
    if (std::uint32_t code = VirtualKeyFromKeySym(keySym1)) return code;
    return VirtualKeyFromKeyCode(keyCode);
}

std::uint32_t ScanFlagsFromKeyCode(std::uint32_t keyCode) {
    if (keyCode < EvdevOffset || keyCode > 255) return 0;
    const std::uint32_t evdev = keyCode - EvdevOffset;
    for (const TScanCode& entry : ScanCodes) {
        if (entry.Evdev == evdev) {
            return (std::uint32_t{entry.Scan} << 16) | (entry.Extended ? FlagExtended : 0);
        }
    }
    // Up to F12 (88) the evdev codes are the PC scan codes themselves.
    if (evdev >= 1 && evdev <= 88 && evdev != 84) return evdev << 16;
    return 0;
}

std::uint32_t KeyStrokeFlags(std::uint32_t keyCode, bool release, bool wasDown, bool altDown) {
    std::uint32_t flags = 1 | ScanFlagsFromKeyCode(keyCode);
    if (altDown) flags |= FlagAltDown;
    if (release) flags |= FlagRelease | FlagWasDown;
    if (wasDown) flags |= FlagWasDown;
    return flags;
}

}  // namespace orvane::tapwick
