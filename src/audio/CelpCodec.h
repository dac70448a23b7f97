#pragma once

#include <cstdint>
#include <memory>

#include "audio/Playout.h"
#include "audio/VoiceCodec.h"

namespace orvane {

// The CELP speech codec (Speex narrowband): 8000 Hz 16-bit mono PCM to and from 12-byte blocks
// of 20 ms (160 samples). Each block holds one Speex frame, zero-padded to 12 bytes; exactly one
// frame is decoded per block, so a 240 ms frame is twelve blocks, 144 bytes.
struct TCelpSettings {
    static constexpr std::uint32_t SamplesPerBlock = 160;
    static constexpr std::uint32_t PcmBlockBytes = SamplesPerBlock * 2;
    static constexpr std::uint32_t CodedBlockBytes = 12;

    // Measured on speech cut into session frames (log-spectral distance, lower is better):
    // sub-mode 8 (79 bits) 8.7 dB against 9.9 dB for sub-mode 1 (43 bits), the only other
    // speech mode that fits 96 bits. Complexity and the enhancer move it by under 0.1 dB.
    int Mode = 8;          // Speex narrowband sub-mode
    int Complexity = 3;    // encoder search effort
    bool Enhance = false;  // decoder perceptual enhancement
};

// The CELP codec in one direction. Raises std::bad_alloc when libspeex has no state for it.
std::unique_ptr<TVoiceCodec> MakeCelpCodec(TCodeDirection direction,
                                           const TCelpSettings& settings = {});

// Codes the session's PCM to and from CELP under `tag`; knows no other format.
TVoiceCodecs CelpCodecs(const TCelpSettings& settings = {}, std::uint16_t tag = CelpFormatTag);

// One speaker's decoder for the low-delay playout: the CELP codec with its own state, so that
// a lost frame is concealed from what that speaker said last.
std::unique_ptr<TFrameDecoder> MakeCelpFrameDecoder();

}  // namespace orvane
