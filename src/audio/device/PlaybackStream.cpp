/*
 * Plays queued blocks through a device callback, with a lock-free ring between the owner's thread
 * and the audio thread. On the owner's thread, Write gives each block a span in the stream of
 * written samples and Feed copies what fits into the ring. Service then posts each block whose end
 * has been played and sets wakeAt_ to the next position worth waking for. On the callback thread,
 * Process drains the ring (resampled when the device runs at another rate), fills any shortfall
 * with silence, publishes played_ and signals when it crosses wakeAt_. Reset flushes by making the
 * callback skip the ring up to flushTo_.
 */
#include "audio/device/PlaybackStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/device/TemporaryEchoTap.h"

namespace orvane {

namespace {

// 65536 samples of ring; at 8000 Hz that is about 8.2 seconds.
constexpr std::size_t RingSamples = 1 << 16;

}  // namespace

TPlaybackStream::TPlaybackStream(TNotifier notifier, TPost post)
    : post_(std::move(post)), ring_(RingSamples), waker_(std::move(notifier)) {}

TPlaybackStream::~TPlaybackStream() { stream_.reset(); }

TDeviceError TPlaybackStream::Open(TSoundBackend& backend, const std::string& device, int rate,
                                   TNotifier notifier, TPost post,
                                   std::unique_ptr<TPlaybackStream>& result) {
    if (rate < 1000 || rate > 384000) return TDeviceFault::BadFormat;
    std::unique_ptr<TPlaybackStream> out(new (std::nothrow)
                                             TPlaybackStream(std::move(notifier), std::move(post)));
    if (!out) return TDeviceFault::NoMemory;
    std::unique_ptr<TSoundStream> stream;
    int deviceRate = rate;
    if (const TDeviceError r = OpenStreamAt(backend, TSoundDirection::Playback, device, rate, *out,
                                            stream, deviceRate))
        return r;
    if (deviceRate != rate) {
        out->resampler_ = std::make_unique<TResampler>(rate, deviceRate);
        if (!out->resampler_->Valid()) return TDeviceFault::NoMemory;
    }
    // The stream is not started here; the first Write starts it.
    out->deviceRate_ = deviceRate;
    out->stream_ = std::move(stream);
    result = std::move(out);
    return {};
}

void TPlaybackStream::Write(TSoundBlock& block) {
    // Positions count samples, Size bytes over two: blocks of 960 and 480 bytes get spans 0..480
    // and 480..720.
    const std::uint64_t start = written_;
    written_ += block.Size / 2;
    queue_.push_back({&block, start, written_});
    // Feeding before the first Start puts samples in the ring before the callback first runs.
    Feed();
    if (!started_) {
        started_ = true;
        // A non-zero start error takes the lost-device path.
        if (stream_->Start()) Failed();
    }
    Service();
}

void TPlaybackStream::Reset() {
    // The callback skips everything pushed so far on its next Take, and written_ drops back so
    // Feed has nothing left.
    flushTo_.store(pushed_, std::memory_order_release);
    written_ = pushed_;
    while (!queue_.empty()) {
        TSoundBlock* block = queue_.front().Block;
        queue_.pop_front();
        post_(block);
    }
    wakeAt_.store(UINT64_MAX);
}

void TPlaybackStream::Service() {
    do {
        Complete();
        Feed();
        UpdateWake();
    } while (played_.load() >= wakeAt_.load());
}

void TPlaybackStream::Complete() {
    const std::uint64_t played = played_.load(std::memory_order_acquire);
    // A block is done once the played position reaches its End.
    while (!queue_.empty() && queue_.front().End <= played) {
        TSoundBlock* block = queue_.front().Block;
        queue_.pop_front();
        post_(block);
    }
}

void TPlaybackStream::Feed() {
    for (const TEntry& entry : queue_) {
        if (pushed_ >= written_) return;
        if (entry.End <= pushed_) continue;
        const std::uint64_t offset = pushed_ - entry.Start;
        const std::size_t count = static_cast<std::size_t>(entry.End - pushed_);
        // Example: an entry spans 0..480, pushed_ is 100 and the ring has room for 200, so offset
        // is 100, count 380 and room 200. pushed_ becomes 300, and Feed returns because room is
        // less than count.
        const std::size_t room = std::min(count, ring_.WriteAvailable());
        if (room == 0) return;
        // The block's bytes need not be aligned for 16-bit access.
        std::int16_t chunk[512];
        std::size_t done = 0;
        while (done < room) {
            // The copy goes through a 512-sample stack buffer, so no allocation happens per block.
            const std::size_t n = std::min(room - done, std::size(chunk));
            std::memcpy(chunk, entry.Block->Data + (offset + done) * 2, n * 2);
            ring_.Push(chunk, n);
            done += n;
        }
        pushed_ += room;
        if (room < count) return;
    }
}

void TPlaybackStream::UpdateWake() {
    std::uint64_t wake = queue_.empty() ? UINT64_MAX : queue_.front().End;
    // Top the ring up again once it is half empty.
    if (pushed_ < written_) {
        const std::uint64_t half = ring_.Capacity() / 2;
        // With a capacity of 65536 and pushed_ 70000, the wake is at 37232. When no more than half
        // a ring has been pushed, the wake is 0, so Service goes round and feeds again.
        wake = std::min(wake, pushed_ > half ? pushed_ - half : 0);
    }
    wakeAt_.store(wake);
}

std::size_t TPlaybackStream::Take(std::int16_t* out, std::size_t count) noexcept {
    const std::uint64_t flush = flushTo_.load(std::memory_order_acquire);
    if (consumed_ < flush) {
        // Samples up to flushTo_ are dropped from the ring, and pull_'s pending input is dropped
        // too.
        consumed_ += ring_.Consume(static_cast<std::size_t>(flush - consumed_));
        pull_.Drop();
    }
    const std::size_t n = ring_.Pop(out, count);
    consumed_ += n;
    return n;
}

void TPlaybackStream::Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                              TSoundClock::time_point time) noexcept {
    if (!out) return;
    const std::uint64_t before = played_.load(std::memory_order_relaxed);
    std::size_t made = 0;
    if (!resampler_) {
        made = Take(out, frames);
    } else {
        made = pull_.Fill(*resampler_, out, frames, [this](std::int16_t* piece, std::size_t count) {
            return Take(piece, count);
        });
    }
    if (made < frames) {
        std::fill(out + made, out + frames, std::int16_t{0});
        // Counted for Underruns.
        silence_.fetch_add(frames - made, std::memory_order_relaxed);
    }
    if (auto* tap = TemporaryEchoTap.load(std::memory_order_acquire); tap && !resampler_)
        tap->Played(out, frames, time);
    // played_ counts input samples taken by the device: those consumed from the ring minus those
    // still pending in pull_. For example, 1000 consumed with 40 pending gives 960.
    const std::uint64_t after = consumed_ - pull_.Pending();
    played_.store(after);
    const std::uint64_t wake = wakeAt_.load();
    if (before < wake && after >= wake) waker_.Signal();
}

void TPlaybackStream::Failed() noexcept {
    lost_.store(true, std::memory_order_release);
    waker_.Signal();
}

}  // namespace orvane
