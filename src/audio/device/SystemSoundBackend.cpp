/*
 * Forwards every listing and open to the back end Choose picks, under one lock guarding the choice
 * and the probe time. DeviceRate and Name read the last choice instead of choosing again, so a
 * rate question goes to the back end that opened or listed the device.
 */
#include "audio/device/SystemSoundBackend.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane {

TSoundBackend& TSystemSoundBackend::Choose() {
    std::lock_guard g(lock_);
    const char* forced = std::getenv("ORVANE_SOUND_BACKEND");
    const std::string force = forced ? forced : "";
    const auto now = std::chrono::steady_clock::now();
    TSoundBackend* next = chosen_;
    if (force == "pulse") {
        next = &pulse_;
    } else if (force == "portaudio") {
        next = &portAudio_;
    } else if (!chosen_ || now - probed_ >= ProbeReuse) {
        next = TPulseBackend::Probe() == TPulseBackend::TPresence::Absent
                   ? static_cast<TSoundBackend*>(&portAudio_)
                   : &pulse_;
        probed_ = std::chrono::steady_clock::now();
    }
    // Only a change of choice is printed, not every call.
    if (next != chosen_) {
        if (const char* debug = std::getenv("ORVANE_SOUND_DEBUG"); debug && *debug)
            std::fprintf(stderr, "sound back end: %s\n", next->Name());
        chosen_ = next;
    }
    return *next;
}

std::vector<TSoundDeviceInfo> TSystemSoundBackend::ListDevices() { return Choose().ListDevices(); }

TDeviceError TSystemSoundBackend::Open(TSoundDirection direction, const std::string& device,
                                       int rate, TStreamCallback& callback,
                                       std::unique_ptr<TSoundStream>& stream) {
    return Choose().Open(direction, device, rate, callback, stream);
}

TDeviceError TSystemSoundBackend::DeviceRate(TSoundDirection direction, const std::string& device,
                                             int& rate) {
    TSoundBackend* last;
    {
        std::lock_guard g(lock_);
        last = chosen_;
    }
    return (last ? *last : Choose()).DeviceRate(direction, device, rate);
}

const char* TSystemSoundBackend::Name() const noexcept {
    std::lock_guard g(lock_);
    return chosen_ ? chosen_->Name() : "";
}

}  // namespace orvane
