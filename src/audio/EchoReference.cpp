/*
 * Played, on the writer thread, copies each period's samples into one lock-free ring and its time
 * stamp and sample count into another. Take, on the reader thread, drains the two rings together.
 * It turns each stamp into a sample position counted from the first period's time. Place then
 * writes the samples into a circular history at that position modulo its size and zeroes any gap
 * before them. Read and Reset both call Take first, so the history holds everything handed over so
 * far. Read then looks up the positions its own time maps to.
 */
#include "audio/EchoReference.h"

#include <algorithm>

namespace orvane {

namespace {

std::int64_t Nanoseconds(TSoundClock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

TEchoReference::TEchoReference()
    : samples_(HistorySamples), periods_(256), history_(HistorySamples, 0), scratch_(1024) {}

void TEchoReference::Played(const std::int16_t* samples, std::size_t count,
                            TSoundClock::time_point time) noexcept {
    if (count == 0) return;
    // Both rings are checked before either is pushed. Take pairs each period's Count with that
    // many samples, so a period without its samples, or samples without their period, would shift
    // every later period.
    if (samples_.WriteAvailable() < count || periods_.WriteAvailable() < 1) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    samples_.Push(samples, count);
    const TPeriod period{Nanoseconds(time), static_cast<std::uint32_t>(count)};
    periods_.Push(&period, 1);
}

std::int64_t TEchoReference::PositionOf(std::int64_t timeNs) const {
    const std::int64_t ns = timeNs - originNs_;
    // Rounded to the nearest sample, also before the origin.
    const std::int64_t scaled = ns * Rate;
    // Rounds half away from zero, since integer division truncates toward zero. For example,
    // 1,560,000 ns gives 12.48 samples and rounds to 12, and -1,560,000 ns gives -12.
    return (scaled >= 0 ? scaled + 500'000'000 : scaled - 500'000'000) / 1'000'000'000;
}

void TEchoReference::Take() {
    TPeriod period;
    while (periods_.Pop(&period, 1) == 1) {
        if (!started_) {
            started_ = true;
            // The first period after a start defines position 0, and every later stamp is measured
            // from it.
            originNs_ = period.TimeNs;
            end_ = 0;
        }
        // Example with end_ at 1000: a stamp mapping to 1300 is within Slack (800) and is placed
        // at 1000. One mapping to 2000 stays at 2000, and Place zeroes 1000 to 1999.
        std::int64_t position = PositionOf(period.TimeNs);
        // Back to back within the stamps' jitter: placed right after the last period, so the
        // reference has no seams. A real gap (the output stalled) is left silent; a jump back
        // (a new stream) overwrites what was there.
        if (position >= end_ - Slack && position <= end_ + Slack) position = end_;
        std::size_t left = period.Count;
        while (left > 0) {
            // Samples come out of the ring through the preallocated scratch_ buffer in pieces of
            // at most its size. Each piece is placed at the position where the previous one ended.
            const std::size_t n = std::min(left, scratch_.size());
            samples_.Pop(scratch_.data(), n);
            Place(scratch_.data(), n, position);
            position += static_cast<std::int64_t>(n);
            left -= n;
        }
    }
}

void TEchoReference::Place(const std::int16_t* samples, std::size_t count, std::int64_t position) {
    // Zeroing starts no earlier than position minus size, so a gap longer than the history clears
    // each slot once. The double modulo maps positions before the origin onto valid indices.
    const auto size = static_cast<std::int64_t>(history_.size());
    // A gap since the last period is silence.
    for (std::int64_t p = std::max(end_, position - size); p < position; ++p)
        history_[static_cast<std::size_t>(((p % size) + size) % size)] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t p = position + static_cast<std::int64_t>(i);
        history_[static_cast<std::size_t>(((p % size) + size) % size)] = samples[i];
    }
    // end_ never moves back. A jump back overwrites older samples, but positions up to the old
    // end_ stay readable.
    end_ = std::max(end_, position + static_cast<std::int64_t>(count));
}

std::size_t TEchoReference::Read(std::int16_t* out, std::size_t count,
                                 TSoundClock::time_point time) {
    Take();
    std::fill(out, out + count, std::int16_t{0});
    if (!started_) return 0;
    const auto size = static_cast<std::int64_t>(history_.size());
    const std::int64_t first = PositionOf(Nanoseconds(time));
    std::size_t found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t p = first + static_cast<std::int64_t>(i);
        // Only the last `size` positions before end_ are still in the history. Because p is
        // non-negative here, p % size is a valid index.
        if (p < end_ - size || p >= end_ || p < 0) continue;
        out[i] = history_[static_cast<std::size_t>(p % size)];
        ++found;
    }
    return found;
}

void TEchoReference::Reset() {
    // Periods queued before the reset are drained first, so they cannot reappear after the history
    // is cleared.
    Take();
    started_ = false;
    end_ = 0;
    std::fill(history_.begin(), history_.end(), std::int16_t{0});
}

}  // namespace orvane
