#pragma once

#include <string>

namespace orvane {

// Result codes of the sound device layer: 0 passes; the positive values are the general
// multimedia and wave-device codes the error texts know; a negative value is a code of the
// sound library itself, passed on as it stands.
using TDeviceResult = int;
inline constexpr TDeviceResult MMSYSERR_BADDEVICEID = 2;
inline constexpr TDeviceResult MMSYSERR_ALLOCATED = 4;
inline constexpr TDeviceResult WAVERR_BADFORMAT = 32;
inline constexpr TDeviceResult WAVERR_STILLPLAYING = 33;
inline constexpr TDeviceResult WAVERR_UNPREPARED = 34;
inline constexpr TDeviceResult WAVERR_SYNC = 35;

// `name` followed by the text of `result`, or "<name> raised an unknown error (code #<result>)".
std::string DeviceResultMessage(const char* name, TDeviceResult result);

}  // namespace orvane
