#pragma once

#include <cstdint>

namespace orvane {

// One step of the capture pipeline that works on 20 ms blocks of 8000 Hz 16-bit mono (the echo
// canceller, the noise suppressor). Process runs where the capture periods arrive (the capture
// device's callback): it must not block, lock or allocate.
class TCaptureStage {
  public:
    static constexpr int BlockSamples = 160;

    virtual ~TCaptureStage() = default;
    // One block in place. `reference`: what the speaker played while it was recorded (silence
    // when nothing was), for the stages that need it.
    virtual void Process(std::int16_t* block, const std::int16_t* reference) noexcept = 0;
    // Forget what was learnt, as a new stage would: switched on again, a new device or session.
    virtual void Restart() noexcept = 0;
};

}  // namespace orvane
