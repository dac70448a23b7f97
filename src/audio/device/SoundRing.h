#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/OutputMixer.h"
#include "audio/SpscRing.h"
#include "session/Types.h"

namespace orvane {

class ESoundRing : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "ESoundRing"; }
};

// A looping ring of samples played through the output mixer, with a play cursor that the
// output advances while the ring plays. The owner writes regions at sample offsets (a region
// that runs past the end wraps to the start). A write travels to the output thread through a
// lock-free queue and lands in the ring before the next period is read, so no region is torn
// while it plays and the ring itself is the output thread's alone.
class TSoundRing final : public TOutputSource {
  public:
    // Raises ESoundRing for a size of 0 or beyond MaxSamples.
    explicit TSoundRing(std::uint32_t samples);
    TSoundRing(const TSoundRing&) = delete;
    TSoundRing& operator=(const TSoundRing&) = delete;

    // About 70 minutes at 8000 Hz, far beyond any ring the program asks for.
    static constexpr std::uint32_t MaxSamples = 1u << 25;

    std::uint32_t Size() const { return size_; }
    bool Playing() const noexcept { return playing_.load(std::memory_order_acquire); }
    // Offset of the next sample the output plays.
    std::uint32_t PlayCursor() const noexcept { return cursor_.load(std::memory_order_acquire); }

    // Copies `count` samples from `data` (zeros when null) into the ring from `offset` on,
    // wrapping at the end. False, writing nothing, when the region does not fit (offset past
    // the end, more samples than the ring holds) or the output has not taken the earlier
    // writes yet (it does not run).
    bool Write(std::uint32_t offset, const std::int16_t* data, std::uint32_t count);
    // Plays looping from the current cursor, the writes before included.
    void Play() { playing_.store(true, std::memory_order_release); }
    void Stop() { playing_.store(false, std::memory_order_release); }

    bool Render(std::int16_t* out, int count, TSoundClock::time_point time) noexcept override;

  private:
    struct TRegion {
        std::uint32_t Offset = 0;
        std::uint32_t Count = 0;
        bool Zeros = false;
    };
    void Land() noexcept;

    std::uint32_t size_;
    std::atomic<std::uint32_t> cursor_{0};
    std::atomic<bool> playing_{false};
    TSpscRing<std::int16_t> data_;
    TSpscRing<TRegion> regions_;
    // The output thread's.
    std::vector<std::int16_t> ring_;
};

}  // namespace orvane
