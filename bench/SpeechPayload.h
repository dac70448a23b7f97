#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/VoiceCodec.h"

namespace orvane::bench {

// One coded 240 ms frame of a steady two-tone voice, made by the session's own encoder.
inline std::vector<std::uint8_t> SpeechPayload() {
    std::vector<std::int16_t> pcm(TVoiceCodec::FrameSamples);
    for (int i = 0; i < 1920; ++i)
        pcm[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 350 * i / 8000.0) +
                                           2000 * std::sin(2 * M_PI * 1270 * i / 8000.0));
    std::vector<std::uint8_t> coded(TVoiceCodec::CodedBytes);
    const auto encoder = OpenVoiceCodec(DefaultVoiceCodecs(), TCodeDirection::Encode);
    coded.resize(encoder->Code(reinterpret_cast<const std::uint8_t*>(pcm.data()), coded.data()));
    return coded;
}

}  // namespace orvane::bench
