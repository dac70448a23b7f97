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

// The playback side of a resampler: pulls the session's samples from a source in pieces of N
// and keeps what the resampler has not taken yet for the next callback. Runs in the audio
// callback; neither allocates nor locks.
template <std::size_t N>
class TResampledPull {
  public:
    // Fills up to `frames` samples of `out` from `pull(buffer, N)`, which returns how many it
    // gave; 0 ends the fill early. Returns the samples made.
    template <class Pull>
    std::size_t Fill(TResampler& resampler, std::int16_t* out, std::size_t frames,
                     Pull pull) noexcept {
        std::size_t made = 0;
        while (made < frames) {
            if (count_ == 0) {
                start_ = 0;
                count_ = pull(pending_, N);
                if (count_ == 0) break;
            }
            std::size_t inCount = count_;
            std::size_t outCount = frames - made;
            resampler.Process(pending_ + start_, inCount, out + made, outCount);
            start_ += inCount;
            count_ -= inCount;
            made += outCount;
            if (inCount == 0 && outCount == 0) break;
        }
        return made;
    }
    // Source samples pulled and not played yet.
    std::size_t Pending() const noexcept { return count_; }
    void Drop() noexcept { count_ = 0; }

  private:
    std::int16_t pending_[N] = {};
    std::size_t start_ = 0;
    std::size_t count_ = 0;
};

}  // namespace orvane
