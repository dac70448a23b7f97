/*
 * Shared helpers for the device tests: an 8 kHz PCM format, test signals (a ramp of distinct
 * values and a sine), conversion of raw bytes to samples, and a frequency estimate from sign
 * changes.
 */
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/WaveFormat.h"
#include "support/Until.h"

namespace orvane::test {

inline TACMWaveFormat Pcm8k() { return MakeWaveFormat(PcmFormatTag, 1, 8000, 16000, 2, 16); }

// Distinct non-zero samples, so that any reordering, loss or duplication shows.
inline std::vector<std::int16_t> Ramp(std::size_t count, int start = 1) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>(((start + static_cast<int>(i)) % 30000) + 1);
    return s;
}

inline std::vector<std::int16_t> Sine(std::size_t count, double frequency, int rate,
                                      double amplitude = 10000) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>(std::lround(
            amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate)));
    return s;
}

inline std::vector<std::int16_t> AsSamples(const std::uint8_t* data, std::size_t bytes) {
    std::vector<std::int16_t> s(bytes / 2);
    // A trailing odd byte is dropped, and memcpy avoids reading int16 values through a byte
    // pointer that may be misaligned.
    if (!s.empty()) std::memcpy(s.data(), data, s.size() * 2);
    return s;
}

// Sign changes per second: a frequency estimate for a clean tone.
inline double ZeroCrossingRate(const std::vector<std::int16_t>& s, int rate) {
    int crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
    // A full cycle crosses zero twice, hence the halving; one second of 500 Hz at 8000 Hz gives
    // about 1000 crossings, so about 500.
    return crossings * static_cast<double>(rate) / static_cast<double>(s.size()) / 2;
}

}  // namespace orvane::test
