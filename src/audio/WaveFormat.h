#pragma once

#include <cstdint>

namespace orvane {

inline constexpr std::uint16_t PcmFormatTag = 0x0001;
// The tag of the CELP voice format, and the one tried when no codec knows the first.
inline constexpr std::uint16_t CelpFormatTag = 0x0070;
inline constexpr std::uint16_t CelpFormatTagAlt = 0x1101;

// The sound format a device is opened with.
struct TACMWaveFormat {
    std::uint16_t FormatTag = 0;
    std::uint16_t Channels = 0;
    std::uint32_t SamplesPerSecond = 0;
    std::uint32_t AverageBytesPerSecond = 0;
    std::uint16_t BlockAlign = 0;
    std::uint16_t BitsPerSample = 0;

    bool operator==(const TACMWaveFormat&) const = default;
};

// A format with every field given.
TACMWaveFormat MakeWaveFormat(std::uint16_t tag, std::uint16_t channels,
                              std::uint32_t samplesPerSec, std::uint32_t avgBytesPerSec,
                              std::uint16_t blockAlign, std::uint16_t bitsPerSample);

// 16-bit mono PCM at a rate from 1000 to 384000 Hz: what the sound devices take.
bool IsDevicePcmFormat(const TACMWaveFormat& format);

}  // namespace orvane
