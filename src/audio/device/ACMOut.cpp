/*
 * Plays written 16-bit blocks through a single-producer ring that the output thread reads in
 * Render. Write copies each block into pending_, and once the held-back count reaches zero it
 * releases every pending block to the ring in order. pushed_ and ends_ record stream positions, so
 * BufferCount can compare them with the played count Render publishes. Close publishes flushTo so
 * Render skips whatever is still queued.
 */
#include "audio/device/ACMOut.h"

#include <algorithm>
#include <cstring>

#include "audio/SoundTexts.h"
#include "audio/device/DeviceError.h"

namespace orvane {

TACMOut::TACMOut() = default;

void TACMOut::Open(int rate) {
    if (active_) return;
    if (rate != TOutputMixer::Rate)
        throw EACMOut(
            DeviceErrorMessage(SoundText(TSoundText::QueueOpen).data(), TDeviceFault::BadFormat));
    heldBack_ = numBuffers_;
    active_ = true;
}

void TACMOut::Write(const void* data, std::uint32_t size) {
    // An odd trailing byte is dropped: size 5 queues 2 samples, and size 1 queues nothing.
    if (size / 2 == 0 || !active_) return;
    std::vector<std::int16_t> block(size / 2);
    std::memcpy(block.data(), data, block.size() * 2);
    pending_.push_back(std::move(block));
    // With NumBuffers 4, writes one to four are held, and the fifth releases all five.
    if (heldBack_ > 0) {
        --heldBack_;
        return;
    }
    // The held-back blocks go first, in write order, then this one.
    for (const auto& next : pending_) Release(next);
    pending_.clear();
    source_.started.store(true, std::memory_order_relaxed);
}

void TACMOut::Release(const std::vector<std::int16_t>& block) {
    // A backlog beyond the ring (many seconds) loses its newest samples.
    pushed_ += source_.ring.Push(block.data(), block.size());
    // Cumulative end positions: two blocks of 160 samples record 160 and 320.
    ends_.push_back(pushed_);
}

void TACMOut::Close() {
    if (!active_) return;
    active_ = false;
    source_.flushTo.store(pushed_, std::memory_order_release);
    pending_.clear();
    ends_.clear();
}

std::size_t TACMOut::BufferCount() {
    const std::uint64_t played = source_.played.load(std::memory_order_acquire);
    while (!ends_.empty() && ends_.front() <= played) ends_.pop_front();
    return ends_.size() + pending_.size();
}

bool TACMOut::TQueueSource::Render(std::int16_t* out, int count, TSoundClock::time_point) noexcept {
    const std::uint64_t flush = flushTo.load(std::memory_order_acquire);
    if (consumed < flush) consumed += ring.Consume(static_cast<std::size_t>(flush - consumed));
    const std::size_t n = ring.Pop(out, static_cast<std::size_t>(count));
    consumed += n;
    played.store(consumed, std::memory_order_release);
    if (n < static_cast<std::size_t>(count)) {
        std::fill(out + n, out + count, std::int16_t{0});
        // Only gaps after the first release count, so the silence before playback starts is not an
        // underrun.
        if (started.load(std::memory_order_relaxed))
            Silence.fetch_add(count - n, std::memory_order_relaxed);
    }
    return n > 0;
}

}  // namespace orvane
