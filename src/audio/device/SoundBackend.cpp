/*
 * Opens a stream with one retry at the device's own rate, and hands out a single system back end
 * built on first use.
 */
#include "audio/device/SoundBackend.h"

#include <string>

#include "audio/device/SystemSoundBackend.h"

namespace orvane {

TDeviceError OpenStreamAt(TSoundBackend& backend, TSoundDirection direction,
                          const std::string& device, int rate, TStreamCallback& callback,
                          std::unique_ptr<TSoundStream>& stream, int& deviceRate) {
    deviceRate = rate;
    TDeviceError result = backend.Open(direction, device, rate, callback, stream);
    if (result != TDeviceError(TDeviceFault::BadFormat)) return result;
    int own = 0;
    // A failed query, a non-positive rate or the refused rate itself leaves the first error
    // standing.
    if (backend.DeviceRate(direction, device, own) || own <= 0 || own == rate) return result;
    deviceRate = own;
    return backend.Open(direction, device, own, callback, stream);
}

TSoundBackend& DefaultSoundBackend() {
    static TSystemSoundBackend backend;
    return backend;
}

}  // namespace orvane
