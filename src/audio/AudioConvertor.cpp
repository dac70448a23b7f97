#include "audio/AudioConvertor.h"

#include "audio/CelpCodec.h"

namespace orvane {

std::int32_t TAudioACMConvertor::PcmSampleRate() {
    const auto& f = PcmIsOutput ? convertor_.ACMFormatOut : convertor_.ACMFormatIn;
    return static_cast<std::int32_t>(f.nSamplesPerSec);
}

std::int32_t TAudioACMConvertor::PcmBitsPerSample() {
    const auto& f = PcmIsOutput ? convertor_.ACMFormatOut : convertor_.ACMFormatIn;
    return f.wBitsPerSample;
}

TACMCelpCompressor::TACMCelpCompressor(TCodecService& service) : TAudioACMConvertor(service) {
    TACMCelpCompressor::SetupFormats();
}

void TACMCelpCompressor::SetupFormats() {
    PcmIsOutput = false;
    Convertor().SetInputBufferSize(3840);
    Convertor().ACMFormatIn = TCelpDriver::PcmFormat();
    Convertor().ACMFormatOut = TCelpDriver::CelpFormat(WAVE_FORMAT_CELP);
}

void TACMCelpCompressor::Open() {
    try {
        Convertor().SetActive(true);
    } catch (...) {
        Convertor().ACMFormatOut.wFormatTag = WAVE_FORMAT_CELP_ALT;
        Convertor().SetActive(true);
    }
}

TACMCelpDecompressor::TACMCelpDecompressor(TCodecService& service) : TAudioACMConvertor(service) {
    TACMCelpDecompressor::SetupFormats();
}

void TACMCelpDecompressor::SetupFormats() {
    PcmIsOutput = true;
    Convertor().SetInputBufferSize(144);
    Convertor().ACMFormatIn = TCelpDriver::CelpFormat(WAVE_FORMAT_CELP);
    Convertor().ACMFormatOut = TCelpDriver::PcmFormat();
}

void TACMCelpDecompressor::Open() {
    try {
        Convertor().SetActive(true);
    } catch (...) {
        Convertor().ACMFormatIn.wFormatTag = WAVE_FORMAT_CELP_ALT;
        Convertor().SetActive(true);
    }
}

}  // namespace orvane
