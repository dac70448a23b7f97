#include "session/VoiceSettings.h"

#include <cmath>

#include "session/Client.h"

namespace orvane {

double VolumeFromPosition(int position) { return position / 10.0; }

std::int32_t ActivationThreshold(int position, int bitsPerSample) {
    const std::int64_t k = bitsPerSample == 16 ? 25205 : 98;
    const std::int64_t product = k * position * position;
    // nearbyint honours the default rounding mode: to nearest, ties to even.
    return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(product) / 400.0));
}

void TVoiceSettings::ApplyTo(TClient& session) const {
    session.SetOutputVolume(VolumeFromPosition(OutputVolume));
}

}  // namespace orvane
