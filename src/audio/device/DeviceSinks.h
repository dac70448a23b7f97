#pragma once

#include "audio/device/ACMOut.h"
#include "audio/device/DxOut.h"
#include "session/VoiceLoop.h"

namespace orvane {

// The voice loop's output on the wave-out device: only frames with sound are queued.
class TACMOutSink : public TPlaybackSink {
  public:
    explicit TACMOutSink(TACMOut& out) : out_(out) {}
    void Play(const std::int16_t* samples, int byteCount, int frameBytes) override {
        if (byteCount > 0) out_.Write(samples, static_cast<std::uint32_t>(byteCount));
    }

  private:
    TACMOut& out_;
};

// The voice loop's output on the ring: every frame is written, an empty one as silence, so the
// ring keeps its timing and stops when the voices stop.
class TDxOutSink : public TPlaybackSink {
  public:
    explicit TDxOutSink(TDxOut& out) : out_(out) {}
    void Play(const std::int16_t* samples, int byteCount, int frameBytes) override {
        out_.Write(samples, byteCount > 0 ? static_cast<std::uint32_t>(byteCount) : 0);
    }

  private:
    TDxOut& out_;
};

}  // namespace orvane
