#pragma once

#include <cstdint>

namespace orvane {

// What the microphone level meter under the activation slider shows for one frame.
struct TMeterReading {
    // 0..1 along the meter. The meter uses the activation slider's own scale, so the threshold
    // mark sits right under the slider's handle: slider position p (0..20) sets the threshold
    // 25205 * p^2 / 400, hence a level L lies at sqrt(L / 25205) of the way.
    double Position = 0;
    double ThresholdPosition = 0;
    // The level opens the voice activation gate (the gate's own test: strictly above).
    bool WouldSend = false;
};

// level: the measured level of the frame (0..32767); activationLevel: the session's threshold.
TMeterReading MeterReading(std::int32_t level, std::int32_t activationLevel);

}  // namespace orvane
