#pragma once

#include <cstdint>

namespace orvane {

class TClient;

// Slider position (0..20) to the value SetInputVolume/SetOutputVolume take: position / 10.
double VolumeFromPosition(int position);

// Slider position (0..20) to the voice activation threshold:
// Round(K * p * p / 400) with K = 25205 for 16-bit sessions, 98 otherwise; ties to even.
std::int32_t ActivationThreshold(int position, int bitsPerSample);

// The voice settings a front end keeps across sessions, as slider positions (0..20) and
// switches. Every front end starts a session's audio with ApplyTo (the speaker's volume, the
// session's) and its capture pipeline's Apply (the rest), and applies a single change with the
// matching operation and the mappings above.
struct TVoiceSettings {
    int InputVolume = 10;   // 10 = 100%
    int OutputVolume = 10;  // 10 = 100%
    int Activation = 15;
    bool Normalize = false;
    bool Boost = false;
    bool PushToTalk = false;

    // The output volume.
    void ApplyTo(TClient& session) const;
};

}  // namespace orvane
