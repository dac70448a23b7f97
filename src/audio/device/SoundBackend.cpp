#include "audio/device/SoundBackend.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/device/PortAudioBackend.h"
#include "audio/device/PulseBackend.h"

namespace orvane {

TDeviceError OpenStreamAt(TSoundBackend& backend, TSoundDirection direction,
                          const std::string& device, int rate, TStreamCallback& callback,
                          std::unique_ptr<TSoundStream>& stream, int& deviceRate) {
    deviceRate = rate;
    TDeviceError result = backend.Open(direction, device, rate, callback, stream);
    if (result != TDeviceError(TDeviceFault::BadFormat)) return result;
    int own = 0;
    if (backend.DeviceRate(direction, device, own) || own <= 0 || own == rate) return result;
    deviceRate = own;
    return backend.Open(direction, device, own, callback, stream);
}

TSoundBackend& DefaultSoundBackend() {
    static TSoundBackend& backend = []() -> TSoundBackend& {
        static TPulseBackend pulse;
        static TPortAudioBackend portAudio;
        const char* forced = std::getenv("ORVANE_SOUND_BACKEND");
        const std::string force = forced ? forced : "";
        const bool usePulse =
            force == "pulse" || (force != "portaudio" && TPulseBackend::Reachable());
        TSoundBackend& chosen = usePulse ? static_cast<TSoundBackend&>(pulse) : portAudio;
        if (const char* debug = std::getenv("ORVANE_SOUND_DEBUG"); debug && *debug)
            std::fprintf(stderr, "sound back end: %s\n", chosen.Name());
        return chosen;
    }();
    return backend;
}

}  // namespace orvane
