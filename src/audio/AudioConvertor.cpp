/*
 * Sets up the CELP compressor (PCM in) and decompressor (PCM out). Each constructor runs its own
 * SetupFormats, which sets PcmIsOutput, the input frame size and both formats. Each Open tries
 * CelpFormatTag on the coded side, then CelpFormatTagAlt. The Pcm queries read whichever format
 * PcmIsOutput marks as PCM.
 */
#include "audio/AudioConvertor.h"

#include <utility>

namespace orvane {

std::int32_t TAudioACMConvertor::PcmSampleRate() {
    const auto& f = PcmIsOutput ? convertor_.ACMFormatOut : convertor_.ACMFormatIn;
    return static_cast<std::int32_t>(f.SamplesPerSecond);
}

std::int32_t TAudioACMConvertor::PcmBitsPerSample() {
    const auto& f = PcmIsOutput ? convertor_.ACMFormatOut : convertor_.ACMFormatIn;
    return f.BitsPerSample;
}

TACMCelpCompressor::TACMCelpCompressor(TVoiceCodecs codecs)
    : TAudioACMConvertor(std::move(codecs)) {
    TACMCelpCompressor::SetupFormats();
}

void TACMCelpCompressor::SetupFormats() {
    PcmIsOutput = false;
    // This must happen while inactive, because SetInputBufferSize raises once the convertor is
    // active.
    Convertor().SetInputBufferSize(3840);
    Convertor().ACMFormatIn = VoicePcmFormat();
    Convertor().ACMFormatOut = CelpFormat(CelpFormatTag);
}

void TACMCelpCompressor::Open() {
    try {
        Convertor().SetActive(true);
    } catch (...) {
        // A failed SetActive leaves the convertor inactive, so the retry starts clean with only
        // the coded tag changed. If the second try also fails, its exception reaches the caller.
        Convertor().ACMFormatOut.FormatTag = CelpFormatTagAlt;
        Convertor().SetActive(true);
    }
}

TACMCelpDecompressor::TACMCelpDecompressor(TVoiceCodecs codecs)
    : TAudioACMConvertor(std::move(codecs)) {
    TACMCelpDecompressor::SetupFormats();
}

void TACMCelpDecompressor::SetupFormats() {
    PcmIsOutput = true;
    Convertor().SetInputBufferSize(144);
    Convertor().ACMFormatIn = CelpFormat(CelpFormatTag);
    Convertor().ACMFormatOut = VoicePcmFormat();
}

void TACMCelpDecompressor::Open() {
    try {
        Convertor().SetActive(true);
    } catch (...) {
        Convertor().ACMFormatIn.FormatTag = CelpFormatTagAlt;
        Convertor().SetActive(true);
    }
}

}  // namespace orvane
