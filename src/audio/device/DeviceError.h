#pragma once

#include <string>

namespace orvane {

// What went wrong with a sound device.
enum class TDeviceFault {
    NoDevice,      // no such device, or it went away
    Busy,          // another program holds it
    BadFormat,     // it does not take the format or rate
    NoMemory,      // no memory for its buffers or the resampler
    BadParameter,  // a size or rate out of range
    Library,       // a failure the sound library names with its own code
};

// The outcome of a sound device call: success (false) or a fault, with the sound library's own
// code for a Library fault.
class TDeviceError {
  public:
    TDeviceError() = default;
    TDeviceError(TDeviceFault fault, int libraryCode = 0)  // NOLINT: a fault is an error
        : failed_(true), fault_(fault), libraryCode_(libraryCode) {}

    explicit operator bool() const { return failed_; }
    TDeviceFault Fault() const { return fault_; }
    int LibraryCode() const { return libraryCode_; }
    bool operator==(const TDeviceError&) const = default;

  private:
    bool failed_ = false;
    TDeviceFault fault_ = TDeviceFault::NoDevice;
    int libraryCode_ = 0;
};

// The text the user sees: `step` followed by the fault's text, or "<step> raised an unknown
// error (code #<code>)" for a Library fault.
std::string DeviceErrorMessage(const char* step, TDeviceError error);

}  // namespace orvane
