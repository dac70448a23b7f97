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

// A capture device with wave-in semantics: buffers are queued in order and filled one after
// the other; each full buffer is posted back on the owner's thread. The audio callback only
// moves samples into a lock-free ring and signals; Service, on the owner's thread, copies them
// into the queued buffers. Audio that finds every queued buffer full is dropped.
class TWaveIn final : private TStreamCallback {
  public:
    using TPost = std::function<void(TWaveHdr*)>;

    // Opens `device` ("" = default) for 16-bit mono PCM at the format's rate; a device that
    // refuses the rate runs at its own and is resampled. `post` receives each completed buffer.
    static TDeviceResult Open(TSoundBackend& backend, const std::string& device,
                              const TACMWaveFormat& format, TNotifier notifier, TPost post,
                              std::unique_ptr<TWaveIn>& result, double period = 0.0);
    ~TWaveIn() override;

    TDeviceResult PrepareHeader(TWaveHdr* header);
    TDeviceResult UnprepareHeader(TWaveHdr* header);
    TDeviceResult AddBuffer(TWaveHdr* header);
    TDeviceResult Start();
    // Completes every queued buffer with what it holds, in queue order.
    TDeviceResult Reset();

    // Owner's thread: fills the queued buffers from what was recorded and posts the full ones.
    void Service();
    // The owner is pumping; the next signal notifies again.
    void Rearm() noexcept { waker_.Rearm(); }
    // The stream ended on its own (device unplugged, sound server gone).
    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    int DeviceRate() const { return deviceRate_; }
    // Samples dropped because no buffer had room.
    std::uint64_t Dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  private:
    TWaveIn(TNotifier notifier, TPost post);
    void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames) noexcept override;
    void Failed() noexcept override;
    double Period() const noexcept override { return period_; }
    void Deliver(const std::int16_t* data, std::size_t count) noexcept;
    void Drain();
    void UpdateWake();

    TPost post_;
    std::deque<TWaveHdr*> queue_;
    std::uint64_t popped_ = 0;
    bool started_ = false;
    double period_ = 0.0;
    int deviceRate_ = 0;
    TSpscRing<std::int16_t> ring_;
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

// Checks the format the devices take: PCM, mono, 16 bits, a rate.
bool IsDevicePcmFormat(const TACMWaveFormat& format);

// Opens a stream at `rate`, or at the device's own rate when it refuses that one; then
// `deviceRate` differs from `rate`.
TDeviceResult OpenStreamAt(TSoundBackend& backend, TSoundDirection direction,
                           const std::string& device, int rate, TStreamCallback& callback,
                           std::unique_ptr<TSoundStream>& stream, int& deviceRate);

}  // namespace orvane
