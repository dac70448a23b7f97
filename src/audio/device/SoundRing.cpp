/*
 * Plays a looping byte ring of 16-bit samples from the playback stream's audio callback. The owner
 * fills it with Write and switches it with Play and Stop. Process reads from the play cursor,
 * through the resampler when the device opened at another rate. Failed marks the ring lost, stops
 * it and signals the waker.
 */
#include "audio/device/SoundRing.h"

#include <algorithm>

#include "audio/device/TemporaryEchoTap.h"

namespace orvane {

namespace {

// About 35 minutes at 8000 Hz, far beyond any ring the program asks for.
constexpr std::uint32_t MaxRingBytes = 1u << 26;

void Check(TDeviceError result) {
    if (result) throw ESoundRing(DeviceErrorMessage("SoundRing-Create", result));
}

}  // namespace

TSoundRing::TSoundRing(TSoundBackend& backend, const std::string& device, int rate,
                       std::uint32_t size, TNotifier notifier)
    : size_(size), waker_(std::move(notifier)) {
    // Rejected before anything is allocated; a size of 2 is the least that holds one sample.
    if (size < 2 || size > MaxRingBytes || rate < 1000 || rate > 384000)
        Check(TDeviceFault::BadParameter);
    ring_.reset(new std::atomic<std::uint8_t>[size]);
    for (std::uint32_t i = 0; i < size; ++i) ring_[i].store(0, std::memory_order_relaxed);
    std::unique_ptr<TSoundStream> stream;
    Check(
        OpenStreamAt(backend, TSoundDirection::Playback, device, rate, *this, stream, deviceRate_));
    // The device opened at its own rate instead, e.g. 8000 asked and 48000 got, so samples are
    // converted between the two.
    if (deviceRate_ != rate) {
        resampler_ = std::make_unique<TResampler>(rate, deviceRate_);
        if (!resampler_->Valid()) Check(TDeviceFault::NoMemory);
    }
    stream_ = std::move(stream);
    // The device runs from here on and plays silence while the ring is stopped.
    Check(stream_->Start());
}

// The stream goes before any member, so no callback reads the ring after it is freed.
TSoundRing::~TSoundRing() { stream_.reset(); }

bool TSoundRing::Write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t bytes) {
    if (Lost() || offset >= size_ || bytes > size_) return false;
    // A write that runs past the end wraps to 0; null data writes zeros.
    for (std::uint32_t i = 0, at = offset; i < bytes; ++i, at = at + 1 == size_ ? 0 : at + 1)
        ring_[at].store(data ? data[i] : 0, std::memory_order_relaxed);
    published_.fetch_add(1, std::memory_order_release);
    return true;
}

void TSoundRing::Play() {
    if (!Lost()) playing_.store(true, std::memory_order_release);
}

void TSoundRing::Stop() { playing_.store(false, std::memory_order_release); }

std::size_t TSoundRing::Read(std::int16_t* out, std::size_t count) noexcept {
    if (!playing_.load(std::memory_order_acquire)) return 0;
    // The acquire pairs with Write's release increment, so the bytes stored before it are seen
    // here.
    published_.load(std::memory_order_acquire);
    std::uint32_t c = cursor_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t lo = ring_[c].load(std::memory_order_relaxed);
        c = c + 1 == size_ ? 0 : c + 1;
        const std::uint32_t hi = ring_[c].load(std::memory_order_relaxed);
        c = c + 1 == size_ ? 0 : c + 1;
        // Two bytes per sample, low byte first; e.g. bytes 0x34 then 0x12 give 0x1234.
        out[i] = static_cast<std::int16_t>(lo | (hi << 8));
    }
    cursor_.store(c, std::memory_order_release);
    return count;
}

void TSoundRing::Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                         TSoundClock::time_point time) noexcept {
    if (!out) return;
    std::size_t made = 0;
    if (!resampler_) {
        made = Read(out, frames);
    } else {
        made = pull_.Fill(*resampler_, out, frames, [this](std::int16_t* piece, std::size_t count) {
            // A stopped ring still feeds the resampler, with silence.
            if (Read(piece, count) == 0) std::fill(piece, piece + count, std::int16_t{0});
            // Counting the piece as full keeps Fill going until out is full or the resampler
            // stalls.
            return count;
        });
    }
    // Whatever was not made is silence, including the whole period while the ring is stopped and
    // there is no resampler.
    std::fill(out + made, out + frames, std::int16_t{0});
    if (auto* tap = TemporaryEchoTap.load(std::memory_order_acquire); tap && !resampler_)
        tap->Played(out, frames, time);
}

void TSoundRing::Failed() noexcept {
    lost_.store(true, std::memory_order_release);
    playing_.store(false, std::memory_order_release);
    waker_.Signal();
}

}  // namespace orvane
