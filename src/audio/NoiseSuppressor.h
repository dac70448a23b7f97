#pragma once

#include <cstdint>

#include "session/VoiceLoop.h"

struct SpeexPreprocessState_;

namespace orvane {

// Takes steady background noise (fans, hum, hiss) out of captured voice: 8000 Hz, 16-bit mono.
// A high-pass filter first removes the rumble and mains hum below the voice band, then a
// spectral noise suppressor (speexdsp) pushes down what is left of the steady noise. The noise
// estimate adapts over the first second or two and then follows slow changes, so one object
// must see the capture stream in order, sent or not; Reset starts again (a new device or a new
// session).
//
// Only noise reduction runs. Level control stays with the send path's own normalization, and
// no voice detection is done here: the send gate measures the cleaned frame itself.
class TNoiseSuppressor : public TCaptureFilter {
  public:
    static constexpr int SampleRate = 8000;
    // Works in blocks of 20 ms, twelve to a 240 ms voice frame; the output is one block late.
    static constexpr int BlockSamples = 160;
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
    void Process(std::int16_t* samples, int count) override;
    void Reset() override;

  private:
    void Create();
    void HighPass(std::int16_t* samples, int count);

    SpeexPreprocessState_* state_ = nullptr;
    int suppressDb_;
    // Second-order Butterworth high-pass (transposed direct form II).
    double b0_, b1_, b2_, a1_, a2_;
    double z1_ = 0, z2_ = 0;
};

}  // namespace orvane
