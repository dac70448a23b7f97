#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/device/Resampler.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/Waker.h"
#include "session/Types.h"

namespace orvane {

class ESoundRing : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "ESoundRing"; }
};

// A looping ring of 16-bit mono samples played by the device, with a play cursor that the
// audio callback advances. The owner writes regions at byte offsets (a region that runs past
// the end wraps to the start); each write is published whole to the callback, which reads the
// ring sample by sample, so no region is torn while it plays.
class TSoundRing final : private TStreamCallback {
  public:
    // Opens `device` ("" = default) at `rate` (resampled when the device refuses it) with a ring
    // of `size` bytes. Raises ESoundRing when the device cannot be opened.
    TSoundRing(TSoundBackend& backend, const std::string& device, int rate, std::uint32_t size,
               TNotifier notifier);
    ~TSoundRing() override;
    TSoundRing(const TSoundRing&) = delete;
    TSoundRing& operator=(const TSoundRing&) = delete;

    std::uint32_t Size() const { return size_; }
    bool Playing() const noexcept { return playing_.load(std::memory_order_acquire); }
    // Byte offset of the next sample the device plays.
    std::uint32_t PlayCursor() const noexcept { return cursor_.load(std::memory_order_acquire); }

    // Copies `bytes` from `data` (zeros when null) into the ring from `offset` on, wrapping at
    // the end. False, writing nothing, when the device is lost or the region does not fit
    // (offset past the end, more bytes than the ring holds).
    bool Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t bytes);
    // Plays looping from the current cursor; nothing once the device is lost.
    void Play();
    void Stop();

    void Rearm() noexcept { waker_.Rearm(); }
    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    int DeviceRate() const { return deviceRate_; }

  private:
    void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                 TSoundClock::time_point time) noexcept override;
    // The owner writes a few tens of milliseconds ahead of the play cursor.
    bool ShortBuffer() const noexcept override { return true; }
    void Failed() noexcept override;
    std::size_t Read(std::int16_t* out, std::size_t count) noexcept;

    std::uint32_t size_;
    int deviceRate_ = 0;
    std::unique_ptr<std::atomic<std::uint8_t>[]> ring_;
    std::unique_ptr<TResampler> resampler_;
    TResampledPull<80> pull_;  // 10 ms at 8000 Hz
    std::atomic<std::uint32_t> cursor_{0};
    // Orders what Write published before what the callback reads next.
    std::atomic<std::uint32_t> published_{0};
    std::atomic<bool> playing_{false};
    std::atomic<bool> lost_{false};
    TWaker waker_;
    std::unique_ptr<TSoundStream> stream_;
};

}  // namespace orvane
