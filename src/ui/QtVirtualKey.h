#pragma once

#include <Qt>

class QKeyEvent;
#include <cstdint>

namespace orvane::ui {

// The virtual-key code of a key Qt reports, as the push-to-talk key is stored: letters and
// digits by their upper-case character, the keypad digit keys 96..105 with or without NumLock,
// F1..F24 112..135, the modifier keys as SHIFT 16, CTRL 17 and ALT 18, punctuation by its
// US-layout key. 0 for a key without a code.
std::uint16_t VirtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers);

// The virtual-key code of a key press. On X11 the key's own key code and keysyms give the code
// exactly as the push-to-talk listener reports that key, whatever the layout; elsewhere (and
// for synthetic events) VirtualKeyFromQt.
std::uint16_t VirtualKeyFromEvent(const QKeyEvent& event);

}  // namespace orvane::ui
