#include "audio/WaveFormat.h"

namespace orvane {

TACMWaveFormat MakeWaveFormat(std::uint16_t tag, std::uint16_t channels,
                              std::uint32_t samplesPerSec, std::uint32_t avgBytesPerSec,
                              std::uint16_t blockAlign, std::uint16_t bitsPerSample) {
    TACMWaveFormat f;
    f.FormatTag = tag;
    f.Channels = channels;
    f.SamplesPerSecond = samplesPerSec;
    f.AverageBytesPerSecond = avgBytesPerSec;
    f.BlockAlign = blockAlign;
    f.BitsPerSample = bitsPerSample;
    f.ExtraSize = 0;
    return f;
}

TACMWaveFormat VoicePcmFormat() { return MakeWaveFormat(PcmFormatTag, 1, 8000, 16000, 2, 16); }

TACMWaveFormat CelpFormat(std::uint16_t tag) { return MakeWaveFormat(tag, 1, 8000, 600, 12, 16); }

bool IsDevicePcmFormat(const TACMWaveFormat& format) {
    return format.FormatTag == PcmFormatTag && format.Channels == 1 && format.BitsPerSample == 16 &&
           format.SamplesPerSecond >= 1000 && format.SamplesPerSecond <= 384000;
}

}  // namespace orvane
