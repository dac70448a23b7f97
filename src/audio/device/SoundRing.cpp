#include "audio/device/SoundRing.h"

#include <algorithm>

#include "audio/SoundTexts.h"
#include "audio/device/DeviceError.h"

namespace orvane {

TSoundRing::TSoundRing(std::uint32_t samples)
    : size_(samples),
      // Room for two rings' worth of writes between two periods.
      data_(samples <= MaxSamples ? 2 * std::size_t{samples} : 1),
      regions_(64) {
    if (samples == 0 || samples > MaxSamples)
        throw ESoundRing(DeviceErrorMessage(SoundText(TSoundText::RingCreate).data(),
                                            TDeviceFault::BadParameter));
    ring_.assign(samples, 0);
}

bool TSoundRing::Write(std::uint32_t offset, const std::int16_t* data, std::uint32_t count) {
    if (offset >= size_ || count > size_) return false;
    if (regions_.WriteAvailable() < 1 || (data && data_.WriteAvailable() < count)) return false;
    if (data) data_.Push(data, count);
    // The region follows its samples: once the output sees it, they are there.
    const TRegion region{offset, count, data == nullptr};
    regions_.Push(&region, 1);
    return true;
}

void TSoundRing::Land() noexcept {
    TRegion region;
    while (regions_.Pop(&region, 1) == 1) {
        std::uint32_t at = region.Offset;
        std::uint32_t left = region.Count;
        while (left > 0) {
            const std::uint32_t n = std::min(left, size_ - at);
            std::int16_t* to = ring_.data() + at;
            if (region.Zeros)
                std::fill(to, to + n, std::int16_t{0});
            else
                data_.Pop(to, n);
            left -= n;
            at = at + n == size_ ? 0 : at + n;
        }
    }
}

bool TSoundRing::Render(std::int16_t* out, int count, TSoundClock::time_point) noexcept {
    // Whatever Play published, the writes before it are in the queue by now.
    const bool playing = playing_.load(std::memory_order_acquire);
    Land();
    if (!playing) return false;
    std::uint32_t c = cursor_.load(std::memory_order_relaxed);
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, static_cast<int>(size_ - c));
        std::copy_n(ring_.data() + c, n, out + done);
        done += n;
        c = (c + static_cast<std::uint32_t>(n)) % size_;
    }
    cursor_.store(c, std::memory_order_release);
    return true;
}

}  // namespace orvane
