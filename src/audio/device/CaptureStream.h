#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "audio/CapturePipeline.h"
#include "audio/SpscRing.h"
#include "audio/device/Resampler.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/SoundBlock.h"
#include "audio/device/Waker.h"

namespace orvane {

// A capture stream: blocks are queued in order and filled one after the other; each full block
// is posted back on the owner's thread. The audio callback only
// moves samples into a lock-free ring and signals; Service, on the owner's thread, copies them
// into the queued blocks. Audio that finds every queued block full is dropped.
//
// With a pipeline, the callback runs each period through it with its recording time, and only
// whole processed frames go into the ring, with their level and gate decision; blocks of one
// frame each then carry them (a frame that finds no room is dropped whole).
//
// With a period (short deliveries, so that a block is posted soon after its last sample), the
// back end may hold the audio from the start of a block until HoldMarginPeriods before its end:
// only the block's last periods need to come promptly.
class TCaptureStream final : private TStreamCallback, private TCapturedFrameSink {
  public:
    using TPost = std::function<void(TSoundBlock*)>;
    // Held audio is handed over this many periods before the block it completes is due.
    static constexpr int HoldMarginPeriods = 2;

    // Opens `device` ("" = default) for 16-bit mono PCM at `rate`; a device that refuses the
    // rate runs at its own and is resampled. `post` receives each completed block.
    static TDeviceError Open(TSoundBackend& backend, const std::string& device, int rate,
                             TNotifier notifier, TPost post,
                             std::unique_ptr<TCaptureStream>& result, double period = 0.0);
    ~TCaptureStream() override;

    // Before Start: runs every period through `pipeline` (not owned), which is reset first.
    // Blocks must then hold one frame each.
    void SetPipeline(TCapturePipeline* pipeline);
    // Queues a block of at least one sample to be filled from Filled 0.
    void Queue(TSoundBlock& block);
    TDeviceError Start();
    // Completes every queued block with what it holds, in queue order.
    void Reset();

    // Owner's thread: fills the queued blocks from what was recorded and posts the full ones.
    void Service();
    // The owner is pumping; the next signal notifies again.
    void Rearm() noexcept { waker_.Rearm(); }
    // The stream ended on its own (device unplugged, sound server gone).
    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    int DeviceRate() const { return deviceRate_; }
    // Samples dropped because no block had room.
    std::uint64_t Dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  private:
    TCaptureStream(TNotifier notifier, TPost post);
    void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                 TSoundClock::time_point time) noexcept override;
    void Failed() noexcept override;
    double Period() const noexcept override { return period_; }
    double HoldSeconds() noexcept override;
    void Deliver(const std::int16_t* data, std::size_t count) noexcept;
    void Captured(const std::int16_t* data, std::size_t count,
                  TSoundClock::time_point time) noexcept;
    void FrameDone(const TCapturedFrame& frame) noexcept override;
    void Drain();
    void UpdateWake();

    TPost post_;
    std::deque<TSoundBlock*> queue_;
    std::uint64_t popped_ = 0;
    bool started_ = false;
    double period_ = 0.0;
    int rate_ = 0;
    int deviceRate_ = 0;
    std::uint64_t heldFor_ = UINT64_MAX;  // the wake mark a hold was given for (audio thread)
    TSpscRing<std::int16_t> ring_;
    struct TReport {
        std::int32_t Level = 0;
        bool Sent = false;
    };
    TCapturePipeline* pipeline_ = nullptr;
    std::uint64_t inPipeline_ = 0;  // samples the pipeline holds (audio thread)
    TSpscRing<TReport> reports_;
    std::unique_ptr<TResampler> resampler_;
    std::atomic<std::uint64_t> room_{0};
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::uint64_t> wakeAt_{UINT64_MAX};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> lost_{false};
    TWaker waker_;
    // Last, so that it stops before anything the callback uses goes away.
    std::unique_ptr<TSoundStream> stream_;
};

}  // namespace orvane
