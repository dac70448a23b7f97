#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/SoundClock.h"

namespace orvane {

class TEchoReference;

// Something the speaker plays: the voices of a session, a short sound of the program's own.
// Render runs on the output device's thread and must not block, lock or allocate.
class TOutputSource {
  public:
    virtual ~TOutputSource() = default;
    // Writes `count` samples at TOutputMixer::Rate for the moments from `time` on (when the first
    // of them is heard). Returns false when it has nothing to play this time; `out` is then
    // ignored.
    virtual bool Render(std::int16_t* out, int count, TSoundClock::time_point time) noexcept = 0;
};

// The one output stage: sums its sources into what the speaker plays, pulled by the output
// device's callback. The sum is taken in 32 bits and clipped to 16; a single source comes out
// exactly as it rendered. The speaker's mute silences the sum. What comes out (after the mute,
// exactly what the device gets) is handed to the echo reference with the time it is heard, and
// the mixer's clock counts every sample rendered, sound or not.
//
// Sources are added and removed by one owner thread at any time; Remove returns once the
// device thread no longer uses the source.
class TOutputMixer {
  public:
    static constexpr int Rate = 8000;
    static constexpr int MaxSources = 8;
    // Samples mixed at a time; a longer render is cut into these.
    static constexpr int ChunkSamples = 1024;

    TOutputMixer() = default;
    TOutputMixer(const TOutputMixer&) = delete;
    TOutputMixer& operator=(const TOutputMixer&) = delete;

    // Owner. False when every place is taken.
    bool Add(TOutputSource& source) noexcept;
    void Remove(TOutputSource& source) noexcept;
    // Owner: where what is played goes (null: nowhere). Set while nothing renders.
    void SetReference(TEchoReference* reference) noexcept { reference_ = reference; }
    void SetMuted(bool muted) noexcept { muted_.store(muted, std::memory_order_relaxed); }
    bool Muted() const noexcept { return muted_.load(std::memory_order_relaxed); }

    // Device thread: `count` samples heard from `time` on.
    void Render(std::int16_t* out, int count, TSoundClock::time_point time) noexcept;
    // Samples rendered so far: the output's own clock. Any thread.
    std::uint64_t Clock() const noexcept { return clock_.load(std::memory_order_acquire); }

  private:
    void RenderChunk(std::int16_t* out, int count, TSoundClock::time_point time) noexcept;

    std::array<std::atomic<TOutputSource*>, MaxSources> sources_{};
    std::atomic<bool> rendering_{false};
    std::atomic<std::uint64_t> renders_{0};
    std::atomic<bool> muted_{false};
    std::atomic<std::uint64_t> clock_{0};
    TEchoReference* reference_ = nullptr;
    // The device thread's.
    std::array<std::int32_t, ChunkSamples> sum_{};
    std::array<std::int16_t, ChunkSamples> piece_{};
};

}  // namespace orvane
