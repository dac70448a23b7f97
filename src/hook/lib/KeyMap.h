#pragma once

#include <cstdint>

namespace orvane::tapwick {

// Keystroke flag bits of a key event, as the key table reads them.
constexpr std::uint32_t FlagExtended = 1u << 24;
constexpr std::uint32_t FlagAltDown = 1u << 29;
constexpr std::uint32_t FlagWasDown = 1u << 30;
constexpr std::uint32_t FlagRelease = 1u << 31;

// Virtual-key code for an X keysym: letters and digits by their character, F1..F24, the keypad
// as NUMPAD0..9 and GRAY keys whatever the NumLock state (a push key is a physical key), both
// shift, control and alt keys as SHIFT 16, CTRL 17, ALT 18, punctuation as on a US keyboard.
// 0 for a keysym without a code.
std::uint32_t VirtualKeyFromKeySym(std::uint32_t keySym);

// Virtual-key code by the key's position on a US keyboard, from its X key code (the evdev code
// + 8). Used for keys whose keysyms have no code, e.g. letters of a non-Latin layout.
std::uint32_t VirtualKeyFromKeyCode(std::uint32_t keyCode);

// The key's virtual-key code from its first two keysyms (unshifted, shifted) and its key code.
std::uint32_t VirtualKeyFromKey(std::uint32_t keySym0, std::uint32_t keySym1,
                                std::uint32_t keyCode);

// PC scan code (bits 0-7) and extended-key bit (FlagExtended) of an X key code, in place in the
// keystroke flags: scan code in bits 16-23.
std::uint32_t ScanFlagsFromKeyCode(std::uint32_t keyCode);

// Keystroke flags: repeat count 1, scan code and extended bit, bit 29 while an ALT key is down,
// bit 30 when the key was already down (always for a release), bit 31 for a release.
std::uint32_t KeyStrokeFlags(std::uint32_t keyCode, bool release, bool wasDown, bool altDown);

}  // namespace orvane::tapwick
