#include "audio/device/SoundRing.h"

#include <algorithm>

#include "audio/CodecService.h"
#include "audio/device/WaveIn.h"

namespace orvane {

namespace {

// About 35 minutes at 8000 Hz, far beyond any ring the program asks for.
constexpr std::uint32_t MaxRingBytes = 1u << 26;

void Check(TDeviceResult result) {
    if (result != 0) throw ESoundRing(DeviceResultMessage("SoundRing-Create", result));
}

}  // namespace

TSoundRing::TSoundRing(TSoundBackend& backend, const std::string& device, int rate,
                       std::uint32_t size, TNotifier notifier)
    : size_(size), waker_(std::move(notifier)) {
    if (size < 2 || size > MaxRingBytes || rate < 1000 || rate > 384000)
        Check(static_cast<TDeviceResult>(MMSYSERR_INVALPARAM));
    staging_.assign(size, 0);
    ring_.reset(new std::atomic<std::uint8_t>[size]);
    for (std::uint32_t i = 0; i < size; ++i) ring_[i].store(0, std::memory_order_relaxed);
    std::unique_ptr<TSoundStream> stream;
    Check(
        OpenStreamAt(backend, TSoundDirection::Playback, device, rate, *this, stream, deviceRate_));
    if (deviceRate_ != rate) {
        resampler_ = std::make_unique<TResampler>(rate, deviceRate_);
        if (!resampler_->Valid()) Check(static_cast<TDeviceResult>(MMSYSERR_NOMEM));
    }
    stream_ = std::move(stream);
    // The device runs from here on and plays silence while the ring is stopped.
    Check(stream_->Start());
}

TSoundRing::~TSoundRing() { stream_.reset(); }

std::uint32_t TSoundRing::Status() const noexcept {
    if (lost_.load(std::memory_order_acquire)) return DSBSTATUS_BUFFERLOST;
    return playing_.load(std::memory_order_acquire) ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
}

TDeviceResult TSoundRing::Lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t*& part1,
                               std::uint32_t& length1, std::uint8_t*& part2,
                               std::uint32_t& length2) {
    part1 = part2 = nullptr;
    length1 = length2 = 0;
    if (Lost()) return DSERR_BUFFERLOST;
    if (offset >= size_ || bytes > size_) return DSERR_INVALIDPARAM;
    part1 = staging_.data() + offset;
    length1 = std::min(bytes, size_ - offset);
    length2 = bytes - length1;
    if (length2) part2 = staging_.data();
    return 0;
}

void TSoundRing::Publish(const std::uint8_t* part, std::uint32_t length) {
    if (!part || !length) return;
    const std::uint32_t offset = static_cast<std::uint32_t>(part - staging_.data());
    for (std::uint32_t i = 0; i < length && offset + i < size_; ++i)
        ring_[offset + i].store(part[i], std::memory_order_relaxed);
}

TDeviceResult TSoundRing::Unlock(std::uint8_t* part1, std::uint32_t length1, std::uint8_t* part2,
                                 std::uint32_t length2) {
    Publish(part1, length1);
    Publish(part2, length2);
    published_.fetch_add(1, std::memory_order_release);
    return Lost() ? DSERR_BUFFERLOST : 0;
}

TDeviceResult TSoundRing::Play() {
    if (Lost()) return DSERR_BUFFERLOST;
    playing_.store(true, std::memory_order_release);
    return 0;
}

TDeviceResult TSoundRing::Stop() {
    playing_.store(false, std::memory_order_release);
    return 0;
}

std::size_t TSoundRing::Read(std::int16_t* out, std::size_t count) noexcept {
    if (!playing_.load(std::memory_order_acquire)) return 0;
    published_.load(std::memory_order_acquire);
    std::uint32_t c = cursor_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t lo = ring_[c].load(std::memory_order_relaxed);
        c = c + 1 == size_ ? 0 : c + 1;
        const std::uint32_t hi = ring_[c].load(std::memory_order_relaxed);
        c = c + 1 == size_ ? 0 : c + 1;
        out[i] = static_cast<std::int16_t>(lo | (hi << 8));
    }
    cursor_.store(c, std::memory_order_release);
    return count;
}

void TSoundRing::Process(const std::int16_t* in, std::int16_t* out, std::size_t frames) noexcept {
    if (!out) return;
    std::size_t made = 0;
    if (!resampler_) {
        made = Read(out, frames);
    } else {
        while (made < frames) {
            if (pendingCount_ == 0) {
                pendingStart_ = 0;
                // A stopped ring still feeds the resampler, with silence.
                if (Read(pending_, std::size(pending_)) == 0)
                    std::fill(std::begin(pending_), std::end(pending_), std::int16_t{0});
                pendingCount_ = std::size(pending_);
            }
            std::size_t inCount = pendingCount_;
            std::size_t outCount = frames - made;
            resampler_->Process(pending_ + pendingStart_, inCount, out + made, outCount);
            pendingStart_ += inCount;
            pendingCount_ -= inCount;
            made += outCount;
            if (inCount == 0 && outCount == 0) break;
        }
    }
    std::fill(out + made, out + frames, std::int16_t{0});
}

void TSoundRing::Failed() noexcept {
    lost_.store(true, std::memory_order_release);
    playing_.store(false, std::memory_order_release);
    waker_.Signal();
}

}  // namespace orvane
