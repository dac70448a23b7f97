/*
 * Builds the user message for a TDeviceResult: the name followed by a fixed text for the known
 * MMSYSERR_, WAVERR_ and ACMERR_ codes. Any other code gets a message that reports its number.
 */
#include "audio/device/DeviceResult.h"

#include <cstdio>

#include "audio/CodecService.h"

namespace orvane {

namespace {

const char* ResultText(TDeviceResult result) {
    switch (result) {
        case MMSYSERR_BADDEVICEID:
            return " The specified resource does not exist.";
        case MMSYSERR_ALLOCATED:
            return " The specified resource is already in use.";
        // Some constants are cast so that every case label has the switch's type.
        case static_cast<TDeviceResult>(MMSYSERR_INVALHANDLE):
            return " The specified handle is invalid.";
        case static_cast<TDeviceResult>(MMSYSERR_NODRIVER):
            return " A suitable driver is not available to provide valid format selections.";
        case static_cast<TDeviceResult>(MMSYSERR_NOMEM):
            return " The system is unable to allocate resources.";
        case static_cast<TDeviceResult>(MMSYSERR_INVALFLAG):
            return " At least one flag is invalid.";
        case static_cast<TDeviceResult>(MMSYSERR_INVALPARAM):
            return " At least one parameter is invalid.";
        case WAVERR_BADFORMAT:
            return " Unsupported audio format.";
        case WAVERR_SYNC:
            return " The specified device does not support asynchronous operation.";
        case static_cast<TDeviceResult>(ACMERR_NOTPOSSIBLE):
            return " The requested operation cannot be performed.";
        case static_cast<TDeviceResult>(ACMERR_BUSY):
            return " The conversion stream is already in use.";
        case static_cast<TDeviceResult>(ACMERR_UNPREPARED):
            return " Cannot perform this action on a header that has not been prepared.";
        // nullptr marks an unknown code, so DeviceResultMessage falls back to printing the number.
        default:
            return nullptr;
    }
}

}  // namespace

std::string DeviceResultMessage(const char* name, TDeviceResult result) {
    if (const char* text = ResultText(result)) return std::string(name) + text;
    char message[256];
    // The fallback writes into a 256-byte buffer, so a very long name is truncated.
    std::snprintf(message, sizeof message, "%s raised an unknown error (code #%d)", name, result);
    return message;
}

}  // namespace orvane
