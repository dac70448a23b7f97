#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Display name of a virtual-key code, as the key label and the key chooser show it: a fixed name
// for the codes that have one, "0".."9" and "A".."Z", "NUMPAD<n>", "F<n>", else "VK_<code>".
std::string VirtualKeyName(std::uint32_t key);

// Virtual-key code of a key event as the toolkit reports it natively (X11 and Wayland alike):
// the keysym and the key code (evdev code + 8). The same code the key listener reports for that
// key, whatever the shift state; 0 for a key without one.
std::uint32_t VirtualKeyFromNativeKey(std::uint32_t keySym, std::uint32_t keyCode);

// The key as a shortcut trigger for the desktop (an XKB keysym name such as "F12", "a",
// "KP_0", "space"), offered as the preferred trigger of a global shortcut; empty for a key
// without one, which leaves the choice to the user in the desktop's dialog.
std::string ShortcutTriggerName(std::uint32_t key);

}  // namespace orvane
