#pragma once

#include <bitset>
#include <cstdint>

namespace orvane::ui {

// Turns the key table's events into the mute and deafen commands: one per press of the key,
// however many sources report that press and however long it is held. The listener and the
// window both see a key typed into the window, in either order and each with its release, so
// a press within SameTapMs of the key's last command is that press again.
class TMuteKeys {
  public:
    enum class TCommand { None, ToggleMute, ToggleDeafen };
    static constexpr std::int64_t SameTapMs = 250;

    // Virtual-key codes; 0 is no key.
    void SetKeys(std::uint16_t mute, std::uint16_t deafen);
    std::uint16_t MuteKey() const { return mute_; }
    std::uint16_t DeafenKey() const { return deafen_; }

    // One key event as the key table passes it on (virtual-key code, keystroke flags), at
    // nowMs on a steady clock.
    TCommand Key(std::uint32_t code, std::uint32_t flags, std::int64_t nowMs);
    // The window lost the focus: releases it will not see do not keep a key down.
    void FocusLost() { down_.reset(); }

  private:
    std::uint16_t mute_ = 0;
    std::uint16_t deafen_ = 0;
    std::bitset<256> down_;
    std::uint16_t lastKey_ = 0;
    std::int64_t lastMs_ = 0;
};

}  // namespace orvane::ui
