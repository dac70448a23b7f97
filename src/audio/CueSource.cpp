/*
 * Maps each cue to its file name and loads all cue sounds, collecting a message for each file that
 * fails. For the output mixer it renders the cue player into a zeroed buffer. It also records when
 * the cues asked for so far have finished.
 */
#include "audio/CueSource.h"

#include <algorithm>

#include "audio/CueSound.h"

namespace orvane {

const char* CueFileName(TCue cue) {
    static constexpr const char* names[CueCount] = {"join.wav",     "leave.wav",   "moved.wav",
                                                    "muted.wav",    "unmuted.wav", "talk-on.wav",
                                                    "talk-off.wav", "lost.wav",    "back.wav"};
    // Indexed by the enum's value, so the names must stay in TCue's order.
    return names[static_cast<int>(cue)];
}

std::vector<std::vector<std::int16_t>> LoadCueSounds(const std::string& folder,
                                                     std::vector<std::string>* problems) {
    std::vector<std::vector<std::int16_t>> sounds(CueCount);
    for (int i = 0; i < CueCount; ++i) {
        try {
            sounds[static_cast<std::size_t>(i)] =
                TCueSound::Load(folder + "/" + CueFileName(static_cast<TCue>(i)));
        } catch (const ECueSound& e) {
            // Only ECueSound is caught; any other exception leaves the loop.
            if (problems) problems->push_back(e.what());
        }
    }
    return sounds;
}

bool TCueSource::Render(std::int16_t* out, int count, TSoundClock::time_point) noexcept {
    // Read before mixing: a Play arriving during this render raises played_ above asked, so Busy
    // stays true until a later render.
    const std::uint64_t asked = played_.load(std::memory_order_acquire);
    // Zeroed first because MixInto adds to what is already there.
    std::fill(out, out + std::max(count, 0), std::int16_t{0});
    const bool any = player_.MixInto(out, count);
    if (!player_.Busy()) idleAt_.store(asked, std::memory_order_release);
    return any;
}

}  // namespace orvane
