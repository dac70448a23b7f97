/*
 * Turns raw key events into toggle commands. A bitset of held keys drops auto-repeats and
 * duplicate presses, and the last command's key and time drop the same key pressed again within
 * SameTapMs; for example, presses of one key at 1000 and 1200 ms give one command.
 */
#include "ui/MuteKeys.h"

#include "hook/lib/KeyMap.h"

namespace orvane::ui {

void TMuteKeys::SetKeys(std::uint16_t mute, std::uint16_t deafen) {
    mute_ = mute;
    deafen_ = deafen;
}

TMuteKeys::TCommand TMuteKeys::Key(std::uint32_t code, std::uint32_t flags, std::int64_t nowMs) {
    // Only the low 16 bits are the key. Code 0 and codes of 256 or more yield None, so a key set
    // to 0 never fires.
    const std::uint32_t key = code & 0xFFFF;
    if (key == 0 || key >= down_.size()) return TCommand::None;
    if (flags & tapwick::FlagRelease) {
        down_.reset(key);
        return TCommand::None;
    }
    // A repeat of a held key, or the same press from a second source.
    const bool fresh = !(flags & tapwick::FlagWasDown) && !down_.test(key);
    down_.set(key);
    if (!fresh || (key != mute_ && key != deafen_)) return TCommand::None;
    if (key == lastKey_ && nowMs - lastMs_ < SameTapMs) return TCommand::None;
    lastKey_ = static_cast<std::uint16_t>(key);
    lastMs_ = nowMs;
    return key == mute_ ? TCommand::ToggleMute : TCommand::ToggleDeafen;
}

}  // namespace orvane::ui
