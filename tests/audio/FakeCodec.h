#pragma once

#include <cstring>
#include <memory>

#include "audio/VoiceCodec.h"

namespace orvane::test {

// What the fake codecs saw and how they answer, shared by the test and every codec it made.
struct TFakeCodecs {
    std::uint16_t Tag = 0x0042;  // the coded format's tag they know
    bool OutOfMemory = false;    // making a codec raises std::bad_alloc
    std::uint32_t Written = 0;   // bytes each conversion reports; 0: a whole frame
    int Made = 0;
    int Alive = 0;
    int Codes = 0;
    TCodeDirection LastDirection = TCodeDirection::Encode;
};

// A codec that copies the start of its input to its output (as much as the output holds), so a
// test can see that the whole input reached it.
class TFakeCodec : public TVoiceCodec {
  public:
    TFakeCodec(std::shared_ptr<TFakeCodecs> s, TCodeDirection d) : s_(std::move(s)), d_(d) {
        ++s_->Alive;
    }
    ~TFakeCodec() override { --s_->Alive; }
    TCodeDirection Direction() const override { return d_; }
    std::uint32_t Code(const std::uint8_t* in, std::uint8_t* out) override {
        ++s_->Codes;
        const std::uint32_t whole = d_ == TCodeDirection::Encode ? CodedBytes : FrameBytes;
        const std::uint32_t n = s_->Written ? s_->Written : whole;
        std::memcpy(out, in, std::min(n, CodedBytes));
        return n;
    }

  private:
    std::shared_ptr<TFakeCodecs> s_;
    TCodeDirection d_;
};

inline TVoiceCodecs FakeCodecs(std::shared_ptr<TFakeCodecs> s) {
    return [s](const TACMWaveFormat& coded, TCodeDirection d) -> std::unique_ptr<TVoiceCodec> {
        if (s->OutOfMemory) throw std::bad_alloc();
        if (coded.FormatTag != s->Tag) return nullptr;
        ++s->Made;
        s->LastDirection = d;
        return std::make_unique<TFakeCodec>(s, d);
    };
}

}  // namespace orvane::test
