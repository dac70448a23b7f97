#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/Playout.h"
#include "audio/device/Resampler.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/Waker.h"
#include "session/Types.h"

namespace orvane {

class ELowDelayOut : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "ELowDelayOut"; }
};

// The low-delay playback route: the device's own callback, in short periods, pulls the mixed
// voices straight from a playout, so nothing waits for the next captured frame. The device asks
// for its shortest buffer (ShortBuffer), which costs a wake-up of the sound thread every period.
class TLowDelayOut final : private TStreamCallback {
  public:
    static constexpr double PeriodSeconds = 0.04;

    // Opens `device` ("" = default) at `rate` (resampled when the device refuses it) and starts
    // it. Raises ELowDelayOut when it cannot. `notifier` wakes the owner when the device goes
    // away (then the owner calls Pump).
    TLowDelayOut(TLowDelayPlayout& playout, int rate, TNotifier notifier,
                 const std::string& device = {}, TSoundBackend& backend = DefaultSoundBackend());
    ~TLowDelayOut() override;
    TLowDelayOut(const TLowDelayOut&) = delete;
    TLowDelayOut& operator=(const TLowDelayOut&) = delete;

    // Reports a lost device to OnDeviceError, once; without a handler raises ELowDelayOut.
    void Pump();
    TDeviceErrorEvent OnDeviceError;

    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    int DeviceRate() const { return deviceRate_; }
    TLowDelayPlayout& Playout() { return playout_; }

  private:
    void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                 TSoundClock::time_point time) noexcept override;
    bool ShortBuffer() const noexcept override { return true; }
    // 40 ms at a time: short against the 240 ms frames, and few wake-ups of the sound thread,
    // each of which costs about as much as decoding four frames (a period left to the back end
    // can be a few milliseconds). A frame waits up to one period for the render that takes it
    // and the device holds two, so a longer period is heard later: in a room of 32 talkers,
    // 40 ms against 30 ms took a tenth less of the client's CPU and 12 ms more mouth to ear.
    double Period() const noexcept override { return PeriodSeconds; }
    void Failed() noexcept override;

    TLowDelayPlayout& playout_;
    int deviceRate_ = 0;
    std::unique_ptr<TResampler> resampler_;
    TResampledPull<80> pull_;  // 10 ms at 8000 Hz
    std::atomic<bool> lost_{false};
    bool reported_ = false;
    TWaker waker_;
    std::unique_ptr<TSoundStream> stream_;
};

}  // namespace orvane
