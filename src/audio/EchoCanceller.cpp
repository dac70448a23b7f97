/*
 * Wraps a speexdsp echo canceller and a preprocessor bound to it. Each block goes through the echo
 * filter into out_. The preprocessor then suppresses leftover echo in out_ using the echo state's
 * estimate, and the result is copied back over the block.
 */
#include "audio/EchoCanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>

#include "audio/SoundTexts.h"
#include "session/Types.h"

namespace orvane {

TEchoCanceller::TEchoCanceller(int tailSamples) {
    echo_ = speex_echo_state_init(BlockSamples, tailSamples);
    residual_ = speex_preprocess_state_init(BlockSamples, SampleRate);
    // If either state failed, the other is freed before throwing, since the destructor does not
    // run for a failed construction.
    if (!echo_ || !residual_) {
        if (echo_) speex_echo_state_destroy(echo_);
        if (residual_) speex_preprocess_state_destroy(residual_);
        throw EOrvaneError(SoundCText(TSoundText::EchoCancellationFailed));
    }
    spx_int32_t rate = SampleRate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    // Only the residual echo is suppressed here: noise is the noise suppressor's and level
    // the send path's.
    spx_int32_t off = 0, on = 1;
    speex_preprocess_ctl(residual_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    spx_int32_t noiseDb = -1;
    // Noise attenuation is capped at 1 dB.
    speex_preprocess_ctl(residual_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noiseDb);
    speex_preprocess_ctl(residual_, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(residual_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    // Links the preprocessor to echo_, so Process runs the echo filter before the preprocessor on
    // the same block.
    speex_preprocess_ctl(residual_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
}

TEchoCanceller::~TEchoCanceller() {
    speex_preprocess_state_destroy(residual_);
    speex_echo_state_destroy(echo_);
}

void TEchoCanceller::Process(std::int16_t* block, const std::int16_t* reference) noexcept {
    speex_echo_cancellation(echo_, block, reference, out_);
    speex_preprocess_run(residual_, out_);
    std::copy_n(out_, BlockSamples, block);
}

// Resets the echo filter only; the preprocessor keeps its state.
void TEchoCanceller::Restart() noexcept { speex_echo_state_reset(echo_); }

}  // namespace orvane
