/*
 * Turns Qt key presses into the virtual-key codes the push-to-talk key is stored as. On X11 the
 * key's hardware key code is looked up in the server's keyboard mapping and its first two keysyms
 * go to VirtualKeyFromKey, giving the code the push-to-talk listener reports for that key. When
 * that path yields 0, VirtualKeyFromQt maps Qt's key and modifiers instead. That mapping tests
 * letters, digits, function keys and keypad keys by range and switch before its lookup table, so
 * the keypad cases win over the table's entries for the same Qt keys.
 */
#include "ui/QtVirtualKey.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <cstdlib>
#include <unordered_map>

#include "hook/lib/KeyMap.h"

namespace orvane::ui {
namespace {

std::uint16_t X11VirtualKey(std::uint32_t keyCode) {
    // No X11 connection (another platform or no application object) gives 0, and the caller falls
    // back to Qt's key.
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // X11 key codes lie in 8..255; anything outside cannot be asked of the server.
    if (!c || keyCode < 8 || keyCode > 255) return 0;
    // Asks for the keysyms of exactly one key code; the reply call waits for the server's answer.
    const auto cookie = xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(keyCode), 1);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(c, cookie, nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
    // Keysym 0 is the key's unshifted symbol and 1 its shifted one; a key with fewer keysyms gets
    // 0 in their place.
    const std::uint32_t sym0 = count > 0 ? syms[0] : 0;
    const std::uint32_t sym1 = count > 1 ? syms[1] : 0;
    // xcb allocates the reply with malloc, so it is released with free once both keysyms are
    // copied out.
    std::free(reply);
    const std::uint32_t code = tapwick::VirtualKeyFromKey(sym0, sym1, keyCode);
    // A code wider than 16 bits cannot be stored as the key, so it counts as no code.
    return code <= 0xFFFF ? static_cast<std::uint16_t>(code) : 0;
}

}  // namespace

std::uint16_t VirtualKeyFromEvent(const QKeyEvent& event) {
    // Events with scan code 0 (synthetic ones) skip X11; a 0 from X11 also falls through to the Qt
    // mapping.
    if (event.nativeScanCode() != 0)
        if (const std::uint16_t code = X11VirtualKey(event.nativeScanCode())) return code;
    return VirtualKeyFromQt(event.key(), event.modifiers());
}

std::uint16_t VirtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    // Qt's letter keys equal their upper-case ASCII codes, which are already the virtual codes:
    // Key_A is 65.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<std::uint16_t>(key);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<std::uint16_t>(keypad ? key - Qt::Key_0 + 96 : key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<std::uint16_t>(key - Qt::Key_F1 + 112);
    // Keypad keys come before the table, so keypad Asterisk gives 106 instead of the table's 56,
    // and keypad Plus 107 instead of 187.
    if (keypad) {
        switch (key) {
            case Qt::Key_Asterisk:
                return 106;
            case Qt::Key_Plus:
                return 107;
            case Qt::Key_Comma:
                return 108;
            case Qt::Key_Minus:
                return 109;
            case Qt::Key_Period:
            case Qt::Key_Delete:
                return 110;
            case Qt::Key_Slash:
                return 111;
            // Keypad digits without NumLock are still the keypad digit keys.
            case Qt::Key_Insert:
                return 96;
            case Qt::Key_End:
                return 97;
            case Qt::Key_Down:
                return 98;
            case Qt::Key_PageDown:
                return 99;
            case Qt::Key_Left:
                return 100;
            // Keypad 5 without NumLock arrives as Clear: 101 from the keypad, 12 from the table
            // otherwise.
            case Qt::Key_Clear:
                return 101;
            case Qt::Key_Right:
                return 102;
            case Qt::Key_Home:
                return 103;
            case Qt::Key_Up:
                return 104;
            case Qt::Key_PageUp:
                return 105;
            default:
                break;
        }
    }
    // Built on the first call and shared by later ones; a Qt key not in it gives 0.
    static const std::unordered_map<int, std::uint16_t> codes = {
        {Qt::Key_Backspace, 8},
        {Qt::Key_Tab, 9},
        {Qt::Key_Backtab, 9},
        {Qt::Key_Clear, 12},
        {Qt::Key_Return, 13},
        {Qt::Key_Enter, 13},
        {Qt::Key_Shift, 16},
        {Qt::Key_Control, 17},
        {Qt::Key_Alt, 18},
        {Qt::Key_AltGr, 18},
        {Qt::Key_Pause, 19},
        {Qt::Key_CapsLock, 20},
        {Qt::Key_Escape, 27},
        {Qt::Key_Space, 32},
        {Qt::Key_PageUp, 33},
        {Qt::Key_PageDown, 34},
        {Qt::Key_End, 35},
        {Qt::Key_Home, 36},
        {Qt::Key_Left, 37},
        {Qt::Key_Up, 38},
        {Qt::Key_Right, 39},
        {Qt::Key_Down, 40},
        {Qt::Key_Select, 41},
        {Qt::Key_Printer, 42},
        {Qt::Key_Execute, 43},
        {Qt::Key_Print, 44},
        {Qt::Key_SysReq, 44},
        {Qt::Key_Insert, 45},
        {Qt::Key_Delete, 46},
        {Qt::Key_Help, 47},
        {Qt::Key_Meta, 91},
        {Qt::Key_Super_L, 91},
        {Qt::Key_Super_R, 92},
        {Qt::Key_Menu, 93},
        {Qt::Key_NumLock, 144},
        {Qt::Key_ScrollLock, 145},
        // Shifted digits on a US layout.
        {Qt::Key_ParenRight, 48},
        {Qt::Key_Exclam, 49},
        {Qt::Key_At, 50},
        {Qt::Key_NumberSign, 51},
        {Qt::Key_Dollar, 52},
        {Qt::Key_Percent, 53},
        {Qt::Key_AsciiCircum, 54},
        {Qt::Key_Ampersand, 55},
        {Qt::Key_Asterisk, 56},
        {Qt::Key_ParenLeft, 57},
        // Punctuation keys, either shift state.
        {Qt::Key_Semicolon, 186},
        {Qt::Key_Colon, 186},
        {Qt::Key_Equal, 187},
        {Qt::Key_Plus, 187},
        {Qt::Key_Comma, 188},
        {Qt::Key_Less, 188},
        {Qt::Key_Minus, 189},
        {Qt::Key_Underscore, 189},
        {Qt::Key_Period, 190},
        {Qt::Key_Greater, 190},
        {Qt::Key_Slash, 191},
        {Qt::Key_Question, 191},
        {Qt::Key_QuoteLeft, 192},
        {Qt::Key_AsciiTilde, 192},
        {Qt::Key_BracketLeft, 219},
        {Qt::Key_BraceLeft, 219},
        {Qt::Key_Backslash, 220},
        {Qt::Key_Bar, 220},
        {Qt::Key_BracketRight, 221},
        {Qt::Key_BraceRight, 221},
        {Qt::Key_Apostrophe, 222},
        {Qt::Key_QuoteDbl, 222},
    };
    const auto it = codes.find(key);
    return it == codes.end() ? 0 : it->second;
}

}  // namespace orvane::ui
