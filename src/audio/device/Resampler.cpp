/*
 * Converts mono 16-bit audio from one sample rate to another through the Speex resampler at
 * quality 5; each Process call takes one block and reports how much of it was used.
 */
#include "audio/device/Resampler.h"

#include <speex/speex_resampler.h>

namespace orvane {

TResampler::TResampler(int inRate, int outRate) {
    int error = 0;
    state_ = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate),
                                  static_cast<spx_uint32_t>(outRate), 5, &error);
    // A failed init leaves state_ null instead of holding a half-made resampler.
    if (error != RESAMPLER_ERR_SUCCESS && state_) {
        speex_resampler_destroy(state_);
        state_ = nullptr;
    }
    // Drops the filter's leading delay so output starts in step with input.
    if (state_) speex_resampler_skip_zeros(state_);
}

TResampler::~TResampler() {
    if (state_) speex_resampler_destroy(state_);
}

void TResampler::Process(const std::int16_t* in, std::size_t& inCount, std::int16_t* out,
                         std::size_t& outCount) noexcept {
    spx_uint32_t inLen = static_cast<spx_uint32_t>(inCount);
    spx_uint32_t outLen = static_cast<spx_uint32_t>(outCount);
    speex_resampler_process_int(state_, 0, in, &inLen, out, &outLen);
    // On return the counts are the samples actually consumed and produced, which may be fewer than
    // offered.
    inCount = inLen;
    outCount = outLen;
}

}  // namespace orvane
