/*
 * Places a frame's level and the activation threshold on the meter's 0..1 square-root scale and
 * repeats the gate's strictly-above test.
 */
#include "session/MeterReading.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// The threshold at the slider's top position.
constexpr double FullScale = 25205.0;

double Along(std::int32_t value) {
    // Negative values count as 0; level 6301 gives about 0.5, and anything from 25205 up gives 1.
    return std::min(1.0, std::sqrt(std::max<std::int32_t>(value, 0) / FullScale));
}

}  // namespace

TMeterReading MeterReading(std::int32_t level, std::int32_t activationLevel) {
    TMeterReading r;
    r.Position = Along(level);
    r.ThresholdPosition = Along(activationLevel);
    r.WouldSend = level > activationLevel;
    return r;
}

}  // namespace orvane
