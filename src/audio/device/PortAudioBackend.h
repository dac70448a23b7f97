#pragma once

#include <mutex>

#include "audio/device/SoundBackend.h"

namespace orvane {

// The sound system through PortAudio's default host API. The library is initialised while
// streams are open or devices are listed and shut down again when the last stream closes, so
// that a device or sound server that comes back is found by the next open.
class TPortAudioBackend : public TSoundBackend {
  public:
    std::vector<TSoundDeviceInfo> ListDevices() override;
    TDeviceError Open(TSoundDirection direction, const std::string& device, int rate,
                      TStreamCallback& callback, std::unique_ptr<TSoundStream>& stream) override;
    TDeviceError DeviceRate(TSoundDirection direction, const std::string& device,
                            int& rate) override;
    const char* Name() const noexcept override { return "PortAudio"; }

    // Seconds of audio the devices buffer at least, and the seconds they hand over at a time
    // (half a 240 ms voice frame), except for streams that ask for a short buffer.
    static constexpr double CaptureLatency = 0.24;
    static constexpr double PlaybackLatency = 0.24;
    static constexpr double DevicePeriod = 0.12;

    // Maps a PortAudio error onto a device error.
    static TDeviceError Result(int paError);

  private:
    friend class TPortAudioStream;
    TDeviceError Acquire();
    void Release();
    int Find(TSoundDirection direction, const std::string& device);

    std::mutex mutex_;
    int users_ = 0;
};

}  // namespace orvane
