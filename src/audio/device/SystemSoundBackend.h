#pragma once

#include <chrono>
#include <mutex>

#include "audio/device/PortAudioBackend.h"
#include "audio/device/PulseBackend.h"

namespace orvane {

// The machine's sound system: the desktop's sound server when one is there, otherwise PortAudio
// (plain ALSA). The choice is made again at each listing and open (a look at the server, reused
// for a second), so a server that comes back or comes up later is used from the next open on.
// A server that is there but does not answer (a stopped process) keeps its own back end, whose
// waits end, and not PortAudio, which would wait for it in ALSA's pulse plugin without limit.
// ORVANE_SOUND_BACKEND=portaudio or =pulse forces one; ORVANE_SOUND_DEBUG=1 names each change
// of choice on standard error. Calls may wait on the sound server for seconds.
class TSystemSoundBackend : public TSoundBackend {
  public:
    std::vector<TSoundDeviceInfo> ListDevices() override;
    TDeviceError Open(TSoundDirection direction, const std::string& device, int rate,
                      TStreamCallback& callback, std::unique_ptr<TSoundStream>& stream) override;
    // Asks the back end of the last listing or open (the one whose device it is about).
    TDeviceError DeviceRate(TSoundDirection direction, const std::string& device,
                            int& rate) override;
    // The back end chosen last; "" before the first choice.
    const char* Name() const noexcept override;

    // How long one look at the sound server is relied on.
    static constexpr std::chrono::seconds ProbeReuse{1};

  private:
    TSoundBackend& Choose();

    TPulseBackend pulse_;
    TPortAudioBackend portAudio_;
    mutable std::mutex lock_;
    TSoundBackend* chosen_ = nullptr;  // under lock_
    std::chrono::steady_clock::time_point probed_{};
};

}  // namespace orvane
