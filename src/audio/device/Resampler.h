#pragma once

#include <cstddef>
#include <cstdint>

struct SpeexResamplerState_;

namespace orvane {

// A mono 16-bit rate converter whose Process may run in the audio callback: it neither
// allocates nor locks.
class TResampler {
  public:
    TResampler(int inRate, int outRate);
    ~TResampler();
    TResampler(const TResampler&) = delete;
    TResampler& operator=(const TResampler&) = delete;

    bool Valid() const { return state_ != nullptr; }
    // Converts from `in`, up to `inCount`, into `out`, up to `outCount`; both are updated to
    // what was used and produced.
    void Process(const std::int16_t* in, std::size_t& inCount, std::int16_t* out,
                 std::size_t& outCount) noexcept;

  private:
    SpeexResamplerState_* state_ = nullptr;
};

}  // namespace orvane
