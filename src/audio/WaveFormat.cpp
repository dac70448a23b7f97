/*
 * Builds wave format records and accepts one as device PCM only when it is 16-bit mono PCM at 1000
 * to 384000 samples per second inclusive; average byte rate and block alignment go unchecked.
 */
#include "audio/WaveFormat.h"

namespace orvane {

TACMWaveFormat MakeWaveFormat(std::uint16_t tag, std::uint16_t channels,
                              std::uint32_t samplesPerSec, std::uint32_t avgBytesPerSec,
                              std::uint16_t blockAlign, std::uint16_t bitsPerSample) {
    return {tag, channels, samplesPerSec, avgBytesPerSec, blockAlign, bitsPerSample};
}

bool IsDevicePcmFormat(const TACMWaveFormat& format) {
    return format.FormatTag == PcmFormatTag && format.Channels == 1 && format.BitsPerSample == 16 &&
           format.SamplesPerSecond >= 1000 && format.SamplesPerSecond <= 384000;
}

}  // namespace orvane
