#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/device/Resampler.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/Waker.h"
#include "session/Types.h"

namespace orvane {

inline constexpr std::uint32_t DSBSTATUS_PLAYING = 0x1;
inline constexpr std::uint32_t DSBSTATUS_LOOPING = 0x4;
inline constexpr std::uint32_t DSBSTATUS_BUFFERLOST = 0x2;
inline constexpr TDeviceResult DSERR_BUFFERLOST = static_cast<TDeviceResult>(0x88780096u);
inline constexpr TDeviceResult DSERR_INVALIDPARAM = static_cast<TDeviceResult>(0x80070057u);

class ESoundRing : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "ESoundRing"; }
};

// A looping ring of 16-bit mono samples played by the device, with a play cursor that the
// audio callback advances. The owner writes through Lock and Unlock: Lock hands out a private
// copy of the region (in up to two parts where it wraps), Unlock publishes it into the ring the
// callback reads, so a region is never written while the callback reads it.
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
    std::uint32_t Status() const noexcept;
    // Byte offset of the next sample the device plays.
    std::uint32_t PlayCursor() const noexcept { return cursor_.load(std::memory_order_acquire); }

    TDeviceResult Lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t*& part1,
                       std::uint32_t& length1, std::uint8_t*& part2, std::uint32_t& length2);
    TDeviceResult Unlock(std::uint8_t* part1, std::uint32_t length1, std::uint8_t* part2,
                         std::uint32_t length2);
    // Plays looping from the current cursor.
    TDeviceResult Play();
    TDeviceResult Stop();

    void Rearm() noexcept { waker_.Rearm(); }
    bool Lost() const noexcept { return lost_.load(std::memory_order_acquire); }
    int DeviceRate() const { return deviceRate_; }

  private:
    void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames) noexcept override;
    // The owner writes a few tens of milliseconds ahead of the play cursor.
    bool ShortBuffer() const noexcept override { return true; }
    void Failed() noexcept override;
    std::size_t Read(std::int16_t* out, std::size_t count) noexcept;
    void Publish(const std::uint8_t* part, std::uint32_t length);

    std::uint32_t size_;
    int deviceRate_ = 0;
    std::vector<std::uint8_t> staging_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> ring_;
    std::unique_ptr<TResampler> resampler_;
    std::int16_t pending_[80] = {};  // 10 ms at 8000 Hz
    std::size_t pendingStart_ = 0;
    std::size_t pendingCount_ = 0;
    std::atomic<std::uint32_t> cursor_{0};
    // Orders what Unlock published before what the callback reads next.
    std::atomic<std::uint32_t> published_{0};
    std::atomic<bool> playing_{false};
    std::atomic<bool> lost_{false};
    TWaker waker_;
    std::unique_ptr<TSoundStream> stream_;
};

}  // namespace orvane
