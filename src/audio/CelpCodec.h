#pragma once

#include <memory>

#include "audio/CodecService.h"
#include "audio/Playout.h"

namespace orvane {

// The CELP speech codec as a codec service driver: 8000 Hz 16-bit mono PCM to and from
// 12-byte blocks of 20 ms (160 samples). Each block holds one Speex narrowband frame,
// zero-padded to 12 bytes; exactly one frame is decoded per block.
class TCelpDriver : public TCodecDriver {
  public:
    static constexpr std::uint32_t SamplesPerBlock = 160;
    static constexpr std::uint32_t PcmBlockBytes = SamplesPerBlock * 2;
    static constexpr std::uint32_t CodedBlockBytes = 12;

    struct TSettings {
        // Measured on speech cut into session frames (log-spectral distance, lower is better):
        // sub-mode 8 (79 bits) 8.7 dB against 9.9 dB for sub-mode 1 (43 bits), the only other
        // speech mode that fits 96 bits. Complexity and the enhancer move it by under 0.1 dB.
        int Mode = 8;          // Speex narrowband sub-mode
        int Complexity = 3;    // encoder search effort
        bool Enhance = false;  // decoder perceptual enhancement
    };

    TCelpDriver() = default;
    explicit TCelpDriver(const TSettings& settings) : settings_(settings) {}

    MMRESULT Open(const TACMWaveFormat& in, const TACMWaveFormat& out, std::uint32_t flags,
                  std::unique_ptr<TCodecStream>& stream) override;

    // The CELP side's format with the given tag: 1 channel, 8000 Hz, 600 bytes/s, blocks of 12.
    static TACMWaveFormat CelpFormat(std::uint16_t tag);
    static TACMWaveFormat PcmFormat();

  private:
    TSettings settings_;
};

// One speaker's decoder for the low-delay playout: the CELP codec with its own state, so that
// a lost frame is concealed from what that speaker said last.
std::unique_ptr<TFrameDecoder> MakeCelpFrameDecoder();

}  // namespace orvane
