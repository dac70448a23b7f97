#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/WaveFormat.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/SoundRing.h"

namespace orvane {

// Plays blocks through a looping ring of four blocks, writing each a little ahead of the play
// cursor. An empty write after data fills one block of silence behind it; a second one stops
// the ring. Nothing is allocated per block and nothing waits on the device.
class TDxOut {
  public:
    // Raises ESoundRing when the device cannot be opened. `notifier` wakes the owner when the
    // device goes away (then the owner calls Pump).
    TDxOut(const TACMWaveFormat& format, TNotifier notifier, std::int32_t blockSize,
           const std::string& device = {}, TSoundBackend& backend = DefaultSoundBackend());
    TDxOut(const TDxOut&) = delete;
    TDxOut& operator=(const TDxOut&) = delete;

    // Size 0: no audio for this tick.
    void Write(const void* data, std::uint32_t size);

    // Reports a lost device to OnDeviceError, once; without a handler raises ESoundRing.
    void Pump();
    TDeviceErrorEvent OnDeviceError;

    std::int32_t BlockSize() const { return blockSize_; }
    std::int32_t WritePosition() const { return writePosition_; }
    bool DataWritten() const { return dataWritten_; }
    bool Playing() const;
    TSoundRing& Ring() { return *soundBuffer_; }

  private:
    void WriteStep(const std::uint8_t* data, std::uint32_t size);
    void SilenceStep();
    bool Zero(std::uint32_t bytes);
    void Advance(std::uint32_t bytes);

    alignas(4) TACMWaveFormat format_{};
    std::int32_t blockSize_ = 0;
    std::int32_t writePosition_ = 0;
    bool dataWritten_ = false;
    bool reported_ = false;
    std::unique_ptr<TSoundRing> soundBuffer_;
};

}  // namespace orvane
