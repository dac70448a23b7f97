#pragma once

#include <cstdint>

#include "audio/device/SoundRing.h"
#include "session/VoiceLoop.h"

namespace orvane {

// Plays blocks through a looping ring of four blocks, writing each a little ahead of the play
// cursor. An empty write after data fills one block of silence behind it; a second one stops
// the ring. Nothing is allocated per block and nothing waits on the device. The ring is a
// source of the output mixer; positions and sizes are in bytes of 16-bit samples.
class TDxOut final : public TPlaybackSink {
  public:
    // `rate` must be the output mixer's; `blockSize` bytes a block. Raises ESoundRing otherwise.
    TDxOut(int rate, std::int32_t blockSize);
    TDxOut(const TDxOut&) = delete;
    TDxOut& operator=(const TDxOut&) = delete;

    // Size 0: no audio for this tick.
    void Write(const void* data, std::uint32_t size);
    // The loop's frames: each one is written, an empty one too.
    void Play(const std::int16_t* samples, int byteCount, int) override {
        Write(samples, byteCount > 0 ? static_cast<std::uint32_t>(byteCount) : 0);
    }

    std::int32_t BlockSize() const { return blockSize_; }
    std::int32_t WritePosition() const { return writePosition_; }
    bool DataWritten() const { return dataWritten_; }
    bool Playing() const { return ring_.Playing(); }
    TSoundRing& Ring() { return ring_; }

  private:
    void WriteStep(const std::int16_t* data, std::uint32_t samples);
    void SilenceStep();
    bool Zero(std::uint32_t samples);
    void Advance(std::uint32_t samples);
    std::uint32_t At() const { return static_cast<std::uint32_t>(writePosition_) / 2; }

    std::int32_t blockSize_ = 0;
    std::int32_t writePosition_ = 0;
    bool dataWritten_ = false;
    TSoundRing ring_;
};

}  // namespace orvane
