#pragma once

#include <cstdint>

#include "audio/CaptureStage.h"

struct SpeexPreprocessState_;

namespace orvane {

// Takes steady background noise (fans, hum, hiss) out of captured voice: 8000 Hz, 16-bit mono.
// A high-pass filter first removes the rumble and mains hum below the voice band, then a
// spectral noise suppressor (speexdsp) pushes down what is left of the steady noise. The noise
// estimate follows slow changes, so one object must see the capture stream in order, sent or
// not; Reset starts again (a new device or a new session). A fresh estimate would take about a
// second to settle and let that second's noise through: the suppressor instead trains on the
// first block it gets, so the noise drops from the first periods after the device opens.
//
// Only noise reduction runs. Level control stays with the send path's own normalization, and
// no voice detection is done here: the send gate measures the cleaned frame itself.
class TNoiseSuppressor final : public TCaptureStage {
  public:
    static constexpr int SampleRate = 8000;
    // Works in blocks of 20 ms (BlockSamples), twelve to a 240 ms voice frame; the output is
    // one block late.
    // Times the first block is run through the estimate before it is cleaned itself.
    static constexpr int TrainingRuns = 150;
    // How far the noise is pushed down, in dB (negative).
    static constexpr int DefaultSuppressDb = -30;
    // Corner of the rumble filter: below the lowest voice fundamentals, above mains hum.
    static constexpr double HighPassHz = 80.0;

    explicit TNoiseSuppressor(int suppressDb = DefaultSuppressDb);
    ~TNoiseSuppressor() override;
    TNoiseSuppressor(const TNoiseSuppressor&) = delete;
    TNoiseSuppressor& operator=(const TNoiseSuppressor&) = delete;

    // Cleans count samples in place, whole blocks of BlockSamples at a time. A tail shorter than
    // a block (only a cut-off last frame has one) is left as it is rather than padded, so that
    // padding never pulls the noise estimate down.
    void Process(std::int16_t* samples, int count);
    // Owner's thread, while nothing is processed: a fresh estimate.
    void Reset();

    void Process(std::int16_t* block, const std::int16_t* reference) noexcept override;
    // Trains afresh on the next block (no new state: it runs where the capture periods arrive).
    void Restart() noexcept override { train_ = true; }

  private:
    void Create();
    void HighPass(std::int16_t* samples, int count);
    void Train(const std::int16_t* block);

    SpeexPreprocessState_* state_ = nullptr;
    int suppressDb_;
    // Second-order Butterworth high-pass (transposed direct form II).
    double b0_, b1_, b2_, a1_, a2_;
    double z1_ = 0, z2_ = 0;
    bool train_ = true;
    std::int16_t scratch_[BlockSamples];
};

}  // namespace orvane
