#pragma once

#include <bitset>
#include <cstdint>

namespace orvane::ui {

// Turns the key table's events into the mute and deafen commands: one per press of the key,
// however many sources report that press (the listener and the window both see a key typed into
// the window) and however long it is held.
class TMuteKeys {
  public:
    enum class TCommand { None, ToggleMute, ToggleDeafen };

    // Virtual-key codes; 0 is no key.
    void SetKeys(std::uint16_t mute, std::uint16_t deafen);
    std::uint16_t MuteKey() const { return mute_; }
    std::uint16_t DeafenKey() const { return deafen_; }

    // One key event as the key table passes it on (virtual-key code, keystroke flags).
    TCommand Key(std::uint32_t code, std::uint32_t flags);
    // The window lost the focus: releases it will not see do not keep a key down.
    void FocusLost() { down_.reset(); }

  private:
    std::uint16_t mute_ = 0;
    std::uint16_t deafen_ = 0;
    std::bitset<256> down_;
};

}  // namespace orvane::ui
