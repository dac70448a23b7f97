#include "audio/NoiseSuppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/SoundTexts.h"
#include "session/Types.h"

namespace orvane {

TNoiseSuppressor::TNoiseSuppressor(int suppressDb) : suppressDb_(suppressDb) {
    const double w = 2 * std::numbers::pi * HighPassHz / SampleRate;
    const double cosW = std::cos(w), alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1 + alpha;
    b0_ = (1 + cosW) / 2 / a0;
    b1_ = -(1 + cosW) / a0;
    b2_ = b0_;
    a1_ = -2 * cosW / a0;
    a2_ = (1 - alpha) / a0;
    Create();
}

TNoiseSuppressor::~TNoiseSuppressor() {
    if (state_) speex_preprocess_state_destroy(state_);
}

void TNoiseSuppressor::Create() {
    SpeexPreprocessState* st = speex_preprocess_state_init(BlockSamples, SampleRate);
    if (!st) throw EOrvaneError(SoundCText(TSoundText::NoiseSuppressionFailed));
    spx_int32_t on = 1, off = 0, suppress = suppressDb_;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    // Gain control would fight the send path's normalization; dereverb would change more than
    // the noise. Voice detection is off from the start (setting it prints a warning).
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    if (state_) speex_preprocess_state_destroy(state_);
    state_ = st;
    z1_ = z2_ = 0;
    train_ = true;
}

void TNoiseSuppressor::Train(const std::int16_t* block) {
    // The estimate and the gains' smoothing settle on the background the stream starts with,
    // as they would after a second of it; a block of speech only sets it high for a moment,
    // since the estimate follows a lower level quickly.
    // Each run sees the block rotated by a different amount, so that the estimate averages
    // many views of it instead of one (a single view of noise is as rough as noise itself).
    for (int k = 0; k < TrainingRuns; ++k) {
        const int shift = (k * 37) % BlockSamples;
        std::copy(block + shift, block + BlockSamples, scratch_);
        std::copy(block, block + shift, scratch_ + (BlockSamples - shift));
        speex_preprocess_run(state_, scratch_);
    }
    train_ = false;
}

void TNoiseSuppressor::HighPass(std::int16_t* samples, int count) {
    for (int i = 0; i < count; ++i) {
        const double x = samples[i];
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        samples[i] = static_cast<std::int16_t>(std::clamp(std::nearbyint(y), -32768.0, 32767.0));
    }
}

void TNoiseSuppressor::Process(std::int16_t* samples, int count) {
    for (int i = 0; i + BlockSamples <= count; i += BlockSamples) Process(samples + i, nullptr);
}

void TNoiseSuppressor::Process(std::int16_t* block, const std::int16_t*) noexcept {
    HighPass(block, BlockSamples);
    if (train_) Train(block);
    speex_preprocess_run(state_, block);
}

void TNoiseSuppressor::Reset() { Create(); }

}  // namespace orvane
