#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "audio/SpscRing.h"
#include "audio/device/Resampler.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/SoundBlock.h"
#include "audio/device/Waker.h"

namespace orvane {

// A playback stream: written blocks play back to back in write order and each is posted back
// on the owner's thread once played; silence fills the gaps. The
// owner's thread moves the samples into a lock-free ring that the audio callback drains.
class TPlaybackStream final : private TStreamCallback {
  public:
    using TPost = std::function<void(TSoundBlock*)>;

    // Opens `device` ("" = default) for 16-bit mono PCM at `rate`; a device that refuses the
    // rate runs at its own and is resampled. `post` receives each played block.
    static TDeviceError Open(TSoundBackend& backend, const std::string& device, int rate,
                             TNotifier notifier, TPost post,
                             std::unique_ptr<TPlaybackStream>& result);
    ~TPlaybackStream() override;

    // Queues a block; the stream starts with the first one. A stream that fails to start is
    // reported like a lost device.
    void Write(TSoundBlock& block);
    // Completes every queued block at once and drops what was not played yet.
    void Reset();

    // Owner's thread: posts the blocks played so far and feeds the ring.
    void Service();
    void Rearm() noexcept { waker_.Rearm(); }
    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    int DeviceRate() const { return deviceRate_; }
    // Samples the callback had to make up because nothing was queued.
    std::uint64_t Underruns() const noexcept { return silence_.load(std::memory_order_relaxed); }

  private:
    struct TEntry {
        TSoundBlock* Block;
        std::uint64_t Start;  // position of its first sample in the stream of written samples
        std::uint64_t End;
    };

    TPlaybackStream(TNotifier notifier, TPost post);
    void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                 TSoundClock::time_point time) noexcept override;
    void Failed() noexcept override;
    std::size_t Take(std::int16_t* out, std::size_t count) noexcept;
    void Feed();
    void Complete();
    void UpdateWake();

    TPost post_;
    std::deque<TEntry> queue_;
    std::uint64_t written_ = 0;  // end of the last written sample
    std::uint64_t pushed_ = 0;   // samples moved into the ring
    bool started_ = false;
    int deviceRate_ = 0;
    TSpscRing<std::int16_t> ring_;
    std::unique_ptr<TResampler> resampler_;
    // Callback side: input not yet taken by the resampler.
    TResampledPull<256> pull_;
    std::uint64_t consumed_ = 0;
    std::atomic<std::uint64_t> played_{0};
    std::atomic<std::uint64_t> flushTo_{0};
    std::atomic<std::uint64_t> wakeAt_{UINT64_MAX};
    std::atomic<std::uint64_t> silence_{0};
    std::atomic<bool> lost_{false};
    TWaker waker_;
    std::unique_ptr<TSoundStream> stream_;
};

}  // namespace orvane
