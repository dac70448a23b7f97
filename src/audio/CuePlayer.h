#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/SpscRing.h"

namespace orvane {

// Plays the program's short sounds into the output mix. The owner asks for a sound (Play) and
// the output callback adds what is playing to each period it renders (MixInto), at the cues'
// own volume. Up to Voices sounds overlap; a further one replaces the oldest. The sounds are
// fixed at construction, so the callback never waits, locks or allocates.
class TCuePlayer {
  public:
    static constexpr int Voices = 4;

    explicit TCuePlayer(std::vector<std::vector<std::int16_t>> sounds);

    // Owner (one thread): starts sound `cue`; an unknown or empty one is ignored.
    void Play(int cue) noexcept;
    // 0 (silent) to 1 (as recorded); any thread.
    void SetVolume(float volume) noexcept;

    // Output callback: adds the playing sounds to `count` samples of `out`, clipped to 16 bits.
    // False when nothing was playing.
    bool MixInto(std::int16_t* out, int count) noexcept;
    // Output callback: whether anything plays or waits to.
    bool Busy() const noexcept;

  private:
    struct TVoice {
        int Cue = -1;
        std::size_t At = 0;
    };

    const std::vector<std::vector<std::int16_t>> sounds_;
    TSpscRing<int> requests_{16};
    std::atomic<float> volume_{1.0f};
    std::array<TVoice, Voices> voices_{};  // the callback's
    int oldest_ = 0;
};

}  // namespace orvane
