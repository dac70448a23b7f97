#pragma once

#include <cstdint>
#include <vector>

#include "session/Types.h"

namespace orvane {

// Multiplies count 16-bit samples by gain, rounds to the nearest integer (ties to even) and
// clips to -32768..32767. Nothing happens when count <= 0. src and dst may be the same
// buffer (in-place scaling) but must not otherwise overlap.
void ScaleSamples(const std::int16_t* src, std::int16_t* dst, int count, float gain);

// Sums the decoded frames of everyone heard at one moment into a 32-bit accumulator and turns
// the sum back into one 16-bit frame. Per played frame: Clear, AddFrame per player, GetResult.
// Allocates only at construction.
class TmixBuffer {
  public:
    explicit TmixBuffer(std::int32_t sampleCount);

    // Starts a new mix; the accumulator is left as it is.
    void Clear();
    // Adds one frame of SampleCount samples.
    void AddFrame(const std::int16_t* samples, PlayerId player);
    // Adds a frame of which only the first count samples exist (a decoded frame is usually
    // shorter than SampleCount); the missing samples count as zero, and nothing beyond
    // samples[count - 1] is read. count is clipped to 0..SampleCount.
    //
    // gain is the listener's own volume for this player: the frame is scaled with the rules
    // of ScaleSamples (nearest, ties to even, clipped to 16 bits) before it joins the sum. At
    // 1.0 the samples are added as they are, with no extra pass.
    void AddFrame(const std::int16_t* samples, int count, PlayerId player, float gain = 1.0f);
    // Writes SampleCount samples of the mix times gain to dest (silence when no frame was
    // added since Clear) and hands out the players heard in it.
    void GetResult(std::int16_t* dest, TPlayerSet& talkers, float gain) const;

    TPlayerSet Talkers;
    std::int32_t FrameCount = 0;
    const std::int32_t SampleCount;

  private:
    void Accumulate(const std::int16_t* samples, int count);

    std::vector<std::int32_t> Accumulator;
    // A scaled frame on its way into the sum; sized at construction so mixing never allocates.
    std::vector<std::int16_t> scaled_;
};

}  // namespace orvane
