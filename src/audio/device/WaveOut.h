#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "audio/SpscRing.h"
#include "audio/WaveFormat.h"
#include "audio/device/Resampler.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/Waker.h"
#include "audio/device/WaveHeader.h"

namespace orvane {

// A playback device with wave-out semantics: written buffers play back to back in write order
// and each is posted back on the owner's thread once played; silence fills the gaps. The
// owner's thread moves the samples into a lock-free ring that the audio callback drains.
class TWaveOut final : private TStreamCallback {
  public:
    using TPost = std::function<void(TWaveHdr*)>;

    static TDeviceResult Open(TSoundBackend& backend, const std::string& device,
                              const TACMWaveFormat& format, TNotifier notifier, TPost post,
                              std::unique_ptr<TWaveOut>& result);
    ~TWaveOut() override;

    TDeviceResult PrepareHeader(TWaveHdr* header);
    TDeviceResult UnprepareHeader(TWaveHdr* header);
    // Queues a prepared buffer; the stream starts with the first one.
    TDeviceResult Write(TWaveHdr* header);
    // Completes every queued buffer at once and drops what was not played yet.
    TDeviceResult Reset();

    // Owner's thread: posts the buffers played so far and feeds the ring.
    void Service();
    void Rearm() noexcept { waker_.Rearm(); }
    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    int DeviceRate() const { return deviceRate_; }
    // Samples the callback had to make up because nothing was queued.
    std::uint64_t Underruns() const noexcept { return silence_.load(std::memory_order_relaxed); }

  private:
    struct TEntry {
        TWaveHdr* Header;
        std::uint64_t Start;  // position of its first sample in the stream of written samples
        std::uint64_t End;
    };

    TWaveOut(TNotifier notifier, TPost post);
    void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames) noexcept override;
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
    TDeviceResult startResult_ = 0;
    int deviceRate_ = 0;
    TSpscRing<std::int16_t> ring_;
    std::unique_ptr<TResampler> resampler_;
    // Callback side: input not yet taken by the resampler.
    std::int16_t pending_[256] = {};
    std::size_t pendingStart_ = 0;
    std::size_t pendingCount_ = 0;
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
