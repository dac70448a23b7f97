/*
 * Cue requests pass from the owner thread through a single-producer ring to the output callback.
 * There each becomes a voice: a cue index and a read position into its fixed sound. MixInto adds
 * each voice to the period and frees it at the sound's end.
 */
#include "audio/CuePlayer.h"

#include <algorithm>
#include <cmath>

namespace orvane {

TCuePlayer::TCuePlayer(std::vector<std::vector<std::int16_t>> sounds)
    : sounds_(std::move(sounds)) {}

void TCuePlayer::Play(int cue) noexcept {
    // Out-of-range and empty cues are dropped here, so MixInto can index sounds_ without checks.
    if (cue < 0 || static_cast<std::size_t>(cue) >= sounds_.size() || sounds_[cue].empty()) return;
    // A burst of events beyond the queue's room loses the latest sounds, never blocks.
    requests_.Push(&cue, 1);
}

void TCuePlayer::SetVolume(float volume) noexcept {
    // NaN is ignored because std::clamp would pass it through; 1.5 stores 1 and -0.2 stores 0.
    if (std::isnan(volume)) return;
    volume_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

bool TCuePlayer::Busy() const noexcept {
    if (requests_.ReadAvailable() > 0) return true;
    return std::any_of(voices_.begin(), voices_.end(), [](const TVoice& v) { return v.Cue >= 0; });
}

bool TCuePlayer::MixInto(std::int16_t* out, int count) noexcept {
    int cue = -1;
    // Pending requests are drained before mixing, so a cue asked for before this period starts in
    // it.
    while (requests_.Pop(&cue, 1) == 1) {
        // A free voice, else the one started longest ago.
        auto free =
            std::find_if(voices_.begin(), voices_.end(), [](const TVoice& v) { return v.Cue < 0; });
        TVoice& voice = free != voices_.end() ? *free : voices_[oldest_];
        if (free == voices_.end()) oldest_ = (oldest_ + 1) % Voices;
        // Restarts the voice at the sound's first sample.
        voice = {cue, 0};
    }
    const float gain = volume_.load(std::memory_order_relaxed);
    bool any = false;
    for (TVoice& voice : voices_) {
        if (voice.Cue < 0) continue;
        const std::vector<std::int16_t>& sound = sounds_[static_cast<std::size_t>(voice.Cue)];
        // Example: with 160 samples asked and 100 left, it plays 100 and the voice frees; a count
        // of 0 or less plays nothing.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)),
                                                    sound.size() - voice.At);
        for (std::size_t i = 0; i < n; ++i) {
            // Example: 30000 already in out plus a sample of 10000 at gain 1 gives 40000, clipped
            // to 32767.
            const long mixed = out[i] + std::lround(sound[voice.At + i] * gain);
            out[i] = static_cast<std::int16_t>(std::clamp(mixed, -32768L, 32767L));
        }
        voice.At += n;
        any = any || n > 0;
        if (voice.At >= sound.size()) voice.Cue = -1;
    }
    return any;
}

}  // namespace orvane
