#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/SoundClock.h"
#include "audio/device/DeviceError.h"

namespace orvane {

enum class TSoundDirection { Capture, Playback };

// One direction of one device; a device that records and plays is listed twice.
struct TSoundDeviceInfo {
    std::string Name;  // stable: what is stored and opened
    TSoundDirection Direction = TSoundDirection::Capture;
    int DefaultRate = 0;
    bool IsDefault = false;
    std::string Description = {};  // what the user is shown; empty: the name
};

// Called by the back end from its audio thread. Neither call may block, lock or allocate.
class TStreamCallback {
  public:
    virtual ~TStreamCallback() = default;
    // A capture stream hands `frames` recorded samples in `in` (out is null), the first of them
    // recorded at `time`; a playback stream asks for `frames` samples in `out` (in is null), the
    // first of them heard at `time`. The times are the back end's best estimate (the device's
    // and the sound server's buffering included).
    virtual void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                         TSoundClock::time_point time) noexcept = 0;
    // The stream ended without being asked to: the device or the sound server went away.
    virtual void Failed() noexcept = 0;
    // A stream whose data is written just ahead of the device (a ring with a play cursor)
    // needs the device to buffer as little as it can; a queue of whole blocks does not.
    virtual bool ShortBuffer() const noexcept { return false; }
    // Seconds the device hands over at a time; 0 leaves it to the back end.
    virtual double Period() const noexcept { return 0.0; }
    // Capture, asked after each delivery: for how many seconds from now nothing recorded is
    // needed, so the back end may keep what comes meanwhile and hand it over in one go (0: hand
    // it over as it comes). Sleeping through that time instead of waking for every short period
    // is what makes short periods affordable.
    virtual double HoldSeconds() noexcept { return 0.0; }
};

// An open 16-bit mono stream. Destroying it stops it; no callback runs after the destructor.
class TSoundStream {
  public:
    virtual ~TSoundStream() = default;
    virtual TDeviceError Start() = 0;
};

// The sound system under the capture and playback components. Calls come from one thread at a
// time (the owner's, or the thread it leaves the sound system to).
class TSoundBackend {
  public:
    virtual ~TSoundBackend() = default;

    // The sound system's name, for diagnostics ("PulseAudio", "PortAudio").
    virtual const char* Name() const noexcept { return ""; }

    // Whether a call may wait on something outside the program (a sound server that does not
    // answer): such a back end is called from a thread of its own, never from a window's.
    virtual bool MayWait() const noexcept { return true; }

    virtual std::vector<TSoundDeviceInfo> ListDevices() = 0;

    // Opens `device` ("" is the default one) for 16-bit mono at `rate`. BadFormat when the
    // device refuses that rate, NoDevice when there is no such device, Busy when it is busy.
    virtual TDeviceError Open(TSoundDirection direction, const std::string& device, int rate,
                              TStreamCallback& callback, std::unique_ptr<TSoundStream>& stream) = 0;

    // The rate the device runs at by itself.
    virtual TDeviceError DeviceRate(TSoundDirection direction, const std::string& device,
                                    int& rate) = 0;
};

// The machine's sound system (TSystemSoundBackend): the desktop's sound server when one is there,
// otherwise PortAudio (plain ALSA), chosen again at each listing and open.
TSoundBackend& DefaultSoundBackend();

// Opens a stream at `rate`, or at the device's own rate when it refuses that one; then
// `deviceRate` differs from `rate`.
TDeviceError OpenStreamAt(TSoundBackend& backend, TSoundDirection direction,
                          const std::string& device, int rate, TStreamCallback& callback,
                          std::unique_ptr<TSoundStream>& stream, int& deviceRate);

// Called from a device's service thread when there is something for the owner to pump; the
// owner then calls the component's Pump on its own thread.
using TNotifier = std::function<void()>;

// Reports a device that failed while in use, once, on the owner's thread.
using TDeviceErrorEvent = std::function<void(const std::string& message)>;

// A device that went away while in use, as `step` reports it: to `handler`, or raised as an
// `E` when there is none.
template <class E>
void ReportDeviceLoss(const TDeviceErrorEvent& handler, const char* step) {
    const std::string message = DeviceErrorMessage(step, TDeviceFault::NoDevice);
    if (handler)
        handler(message);
    else
        throw E(message);
}

}  // namespace orvane
