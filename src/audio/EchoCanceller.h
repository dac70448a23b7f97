#pragma once

#include <cstdint>

#include "audio/CaptureStage.h"

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace orvane {

// Takes the speaker's sound out of what the microphone picks up (a user on speakers instead of
// a headset): an adaptive filter (speexdsp's multi-delay echo canceller) learns the path from
// the speaker to the microphone from the reference, what was played at the moments each block
// was recorded, and subtracts its estimate; a residual echo suppressor then pushes down what
// the filter missed. The reference comes lined up by device time, so the filter only spans
// the room's own delay and reverberation plus the error of the devices' time stamps.
//
// Double talk (the near end speaks while the far end plays) is kept: the filter adapts
// according to how well it predicts, not while the near end dominates. A silent reference
// leaves the microphone's sound as it is (no comfort noise is added).
class TEchoCanceller final : public TCaptureStage {
  public:
    static constexpr int SampleRate = 8000;
    // The filter's span: 256 ms.
    static constexpr int DefaultTailSamples = 2048;

    explicit TEchoCanceller(int tailSamples = DefaultTailSamples);
    ~TEchoCanceller() override;
    TEchoCanceller(const TEchoCanceller&) = delete;
    TEchoCanceller& operator=(const TEchoCanceller&) = delete;

    void Process(std::int16_t* block, const std::int16_t* reference) noexcept override;
    void Restart() noexcept override;

  private:
    SpeexEchoState_* echo_ = nullptr;
    SpeexPreprocessState_* residual_ = nullptr;
    std::int16_t out_[BlockSamples];
};

}  // namespace orvane
