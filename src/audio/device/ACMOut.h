#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "audio/OutputMixer.h"
#include "audio/SpscRing.h"
#include "session/Types.h"
#include "session/VoiceLoop.h"

namespace orvane {

class EACMOut : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "EACMOut"; }
};

// Plays written blocks back to back through the output mixer, silence in the gaps. The first
// NumBuffers blocks after an open are held back and released together with the next one, so
// playback starts with a cushion.
class TACMOut final : public TPlaybackSink {
  public:
    TACMOut();
    TACMOut(const TACMOut&) = delete;
    TACMOut& operator=(const TACMOut&) = delete;

    bool Active() const { return active_; }
    std::uint8_t NumBuffers() const { return numBuffers_; }
    void SetNumBuffers(std::uint8_t value) { numBuffers_ = value; }

    // Does nothing while active; raises EACMOut for a rate other than the output mixer's.
    void Open(int rate);
    // Queues a copy of the block; nothing happens for size 0 or while inactive.
    void Write(const void* data, std::uint32_t size);
    // Drops what was queued and not played yet.
    void Close();
    // The loop's frames: only sound is queued.
    void Play(const std::int16_t* samples, int byteCount, int) override {
        if (byteCount > 0) Write(samples, static_cast<std::uint32_t>(byteCount));
    }

    // What the output mixer plays.
    TOutputSource& Source() { return source_; }
    // Blocks written and not yet played (held back ones included).
    std::size_t BufferCount();
    std::size_t PendingCount() const { return pending_.size(); }
    std::uint8_t HeldBack() const { return heldBack_; }
    // Samples of silence played since the first block was released because nothing was queued.
    std::uint64_t Underruns() const { return source_.Silence.load(std::memory_order_relaxed); }

  private:
    // The output thread's side: a lock-free ring of samples.
    class TQueueSource final : public TOutputSource {
      public:
        TQueueSource() : ring(1 << 17) {}
        bool Render(std::int16_t* out, int count, TSoundClock::time_point time) noexcept override;

        TSpscRing<std::int16_t> ring;
        std::uint64_t consumed = 0;             // the output thread's
        std::atomic<std::uint64_t> played{0};   // samples taken from the ring so far
        std::atomic<std::uint64_t> flushTo{0};  // dropped up to here unplayed (Close)
        std::atomic<bool> started{false};
        std::atomic<std::uint64_t> Silence{0};
    };

    void Release(const std::vector<std::int16_t>& block);

    bool active_ = false;
    std::uint8_t heldBack_ = 0;
    std::uint8_t numBuffers_ = 4;
    std::vector<std::vector<std::int16_t>> pending_;
    std::uint64_t pushed_ = 0;
    std::deque<std::uint64_t> ends_;  // where each released block ends in the ring's stream
    TQueueSource source_;
};

}  // namespace orvane
