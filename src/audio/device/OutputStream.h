#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/OutputMixer.h"
#include "audio/device/Resampler.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/Waker.h"
#include "session/Types.h"

namespace orvane {

// The low-delay route's device could not be opened.
class ELowDelayOut : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "ELowDelayOut"; }
};

// The one playback device: its callback pulls each period from the output mixer, at the
// mixer's rate, resampled when the device refuses that rate; each piece carries the time it is
// heard (what the resampler still holds accounted for). A device that goes away is reported
// through the notifier (then the owner asks Lost); so is the mixer's clock passing the moment
// the owner asked to be woken at.
class TOutputStream final : private TStreamCallback {
  public:
    // How the device buffers: a route that writes just ahead of the device or wants to be
    // heard soon asks for the shortest buffer, and may fix the period it is handed.
    struct TTiming {
        bool Short = false;
        double Period = 0.0;  // seconds; 0 leaves it to the back end
    };

    // Opens `device` ("" = default) and starts it.
    static TDeviceError Open(TSoundBackend& backend, const std::string& device, TTiming timing,
                             TOutputMixer& mixer, TNotifier notifier,
                             std::unique_ptr<TOutputStream>& result);
    ~TOutputStream() override;
    TOutputStream(const TOutputStream&) = delete;
    TOutputStream& operator=(const TOutputStream&) = delete;

    const std::string& DeviceName() const { return device_; }
    int DeviceRate() const { return deviceRate_; }
    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    // The owner is pumping: the next event notifies again.
    void Rearm() noexcept { waker_.Rearm(); }
    // Notifies once the mixer's clock reaches `position` (UINT64_MAX: never).
    void WakeAt(std::uint64_t position) noexcept {
        wakeAt_.store(position, std::memory_order_release);
    }

  private:
    TOutputStream(TOutputMixer& mixer, TTiming timing, TNotifier notifier);
    void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                 TSoundClock::time_point time) noexcept override;
    void Failed() noexcept override;
    bool ShortBuffer() const noexcept override { return timing_.Short; }
    double Period() const noexcept override { return timing_.Period; }

    TOutputMixer& mixer_;
    TTiming timing_;
    std::string device_;
    int deviceRate_ = TOutputMixer::Rate;
    std::unique_ptr<TResampler> resampler_;
    TResampledPull<80> pull_;     // 10 ms at 8000 Hz
    std::uint64_t pulled_ = 0;    // samples taken from the mixer
    std::uint64_t produced_ = 0;  // samples handed to the device
    std::atomic<std::uint64_t> wakeAt_{UINT64_MAX};
    std::atomic<bool> lost_{false};
    TWaker waker_;
    std::unique_ptr<TSoundStream> stream_;
};

}  // namespace orvane
