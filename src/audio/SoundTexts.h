#pragma once

#include <string_view>

// The fixed texts of the sound components that users and scripts see, in one table: the steps a
// device error names ("WaveIn-Open" + the fault's text) and the components' own failures.
namespace orvane::sound_texts {

enum class TSoundText {
    WaveInOpen,
    WaveInStart,
    WaveInPrepareHeader,
    WaveInDevice,
    WaveInNumBuffers,
    NoiseSuppressionFailed,
    EchoCancellationFailed,
};

// The text, exactly as shown.
std::string_view Text(TSoundText text);

// The same as a NUL-terminated string, for the device error messages.
const char* CText(TSoundText text);

}  // namespace orvane::sound_texts
