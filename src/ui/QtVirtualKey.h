#pragma once

#include <Qt>
#include <cstdint>

namespace orvane::ui {

// The virtual-key code of a key Qt reports, as the push-to-talk key is stored: letters and
// digits by their upper-case character, keypad digits 96..105, F1..F24 112..135, the modifier
// keys as SHIFT 16, CTRL 17 and ALT 18, punctuation by its US-layout key. 0 for a key without
// a code.
std::uint16_t VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers);

}  // namespace orvane::ui
