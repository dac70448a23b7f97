#pragma once

#include <QIcon>

namespace orvane::ui {

// What the mute pictures show: nothing muted, the microphone, the speaker, or both (deafened).
enum class TMuteView { None, Microphone, Speaker, Both };

TMuteView MuteViewOf(bool micMuted, bool speakerMuted);

// The icon with a red badge in its lower right corner for what is muted: a crossed-out
// microphone, speaker, or headphones for both; the icon itself for None. Drawn at the sizes
// trays, title bars and the tree use, so it stays sharp at each.
QIcon MutedIcon(const QIcon& base, TMuteView view);

}  // namespace orvane::ui
