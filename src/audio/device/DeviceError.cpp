/*
 * Builds the message for a device fault: the step's name followed by the fault's text. A Library
 * fault has no text and gets the numbered form with the library's code.
 */
#include "audio/device/DeviceError.h"

#include <cstdio>

namespace orvane {

std::string DeviceErrorMessage(const char* step, TDeviceError error) {
    const char* text = nullptr;
    switch (error.Fault()) {
        case TDeviceFault::NoDevice:
            text = " The specified resource does not exist.";
            break;
        case TDeviceFault::Busy:
            text = " The specified resource is already in use.";
            break;
        case TDeviceFault::BadFormat:
            text = " Unsupported audio format.";
            break;
        case TDeviceFault::NoMemory:
            text = " The system is unable to allocate resources.";
            break;
        case TDeviceFault::BadParameter:
            text = " At least one parameter is invalid.";
            break;
        case TDeviceFault::Library:
            break;
    }
    if (text) return std::string(step) + text;
    // snprintf truncates a longer message to 255 characters.
    char message[256];
    std::snprintf(message, sizeof message, "%s raised an unknown error (code #%d)", step,
                  error.LibraryCode());
    return message;
}

}  // namespace orvane
