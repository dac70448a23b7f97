#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/AudioConvertor.h"

namespace orvane::bench {

// One coded 240 ms frame of a steady two-tone voice, made by the session's own encoder.
inline std::vector<std::uint8_t> SpeechPayload() {
    TACMCelpCompressor enc;
    enc.Open();
    auto* pcm = reinterpret_cast<std::int16_t*>(enc.InputBuffer());
    for (int i = 0; i < 1920; ++i)
        pcm[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 350 * i / 8000.0) +
                                           2000 * std::sin(2 * M_PI * 1270 * i / 8000.0));
    const std::uint32_t n = enc.Convert();
    return {enc.OutputBuffer(), enc.OutputBuffer() + n};
}

}  // namespace orvane::bench
