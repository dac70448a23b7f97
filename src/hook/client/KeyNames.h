#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// Display name of a virtual-key code, as the key label and the key chooser show it: a fixed name
// for the codes that have one, "0".."9" and "A".."Z", "NUMPAD<n>", "F<n>", else "VK_<code>".
std::string VirtualKeyName(std::uint32_t key);

}  // namespace orvane
