/*
 * Plays 16-bit mono buffers in write order, with the owner's thread and the audio callback sharing
 * sample positions counted from the first written sample. Write gives each buffer a [Start, End)
 * span, Feed copies spans into the ring and advances pushed_, the callback pops them and advances
 * played_, and Complete posts each buffer whose End played_ has reached. wakeAt_ holds the next
 * position that needs the owner; the callback signals when played_ crosses it, and the owner then
 * calls Service.
 */
#include "audio/device/WaveOut.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/CodecService.h"
#include "audio/device/WaveIn.h"

namespace orvane {

namespace {

constexpr std::size_t RingSamples = 1 << 16;

}  // namespace

TWaveOut::TWaveOut(TNotifier notifier, TPost post)
    : post_(std::move(post)), ring_(RingSamples), waker_(std::move(notifier)) {}

// Stops the callback before the ring, resampler and queue it reads are destroyed.
TWaveOut::~TWaveOut() { stream_.reset(); }

TDeviceResult TWaveOut::Open(TSoundBackend& backend, const std::string& device,
                             const TACMWaveFormat& format, TNotifier notifier, TPost post,
                             std::unique_ptr<TWaveOut>& result) {
    if (!IsDevicePcmFormat(format)) return WAVERR_BADFORMAT;
    std::unique_ptr<TWaveOut> out(new (std::nothrow)
                                      TWaveOut(std::move(notifier), std::move(post)));
    if (!out) return static_cast<TDeviceResult>(MMSYSERR_NOMEM);
    const int rate = static_cast<int>(format.nSamplesPerSec);
    // Declared after out, so on an early return the stream is destroyed before the object its
    // callback uses.
    std::unique_ptr<TSoundStream> stream;
    int deviceRate = rate;
    TDeviceResult r =
        OpenStreamAt(backend, TSoundDirection::Playback, device, rate, *out, stream, deviceRate);
    if (r != 0) return r;
    if (deviceRate != rate) {
        out->resampler_ = std::make_unique<TResampler>(rate, deviceRate);
        if (!out->resampler_->Valid()) return static_cast<TDeviceResult>(MMSYSERR_NOMEM);
    }
    out->deviceRate_ = deviceRate;
    out->stream_ = std::move(stream);
    result = std::move(out);
    return 0;
}

TDeviceResult TWaveOut::PrepareHeader(TWaveHdr* header) {
    if (!header || (!header->lpData && header->dwBufferLength))
        return static_cast<TDeviceResult>(MMSYSERR_INVALPARAM);
    header->dwFlags |= WHDR_PREPARED;
    return 0;
}

TDeviceResult TWaveOut::UnprepareHeader(TWaveHdr* header) {
    if (!header) return static_cast<TDeviceResult>(MMSYSERR_INVALPARAM);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return 0;
}

TDeviceResult TWaveOut::Write(TWaveHdr* header) {
    if (!header) return static_cast<TDeviceResult>(MMSYSERR_INVALPARAM);
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    const std::uint64_t start = written_;
    // Lengths are bytes of 16-bit samples: 4411 bytes give 2205 samples, and an odd last byte is
    // never played.
    written_ += header->dwBufferLength / 2;
    queue_.push_back({header, start, written_});
    Feed();
    if (!started_) {
        // A stream that fails to start is reported like a lost device, once, by the owner.
        startResult_ = stream_->Start();
        started_ = true;
        if (startResult_ != 0) Failed();
    }
    Service();
    return 0;
}

TDeviceResult TWaveOut::Reset() {
    // The callback drops the ring up to pushed_, and later writes start at that position so they
    // do not wait behind the dropped samples.
    flushTo_.store(pushed_, std::memory_order_release);
    written_ = pushed_;
    while (!queue_.empty()) {
        TWaveHdr* header = queue_.front().Header;
        queue_.pop_front();
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        post_(header);
    }
    wakeAt_.store(UINT64_MAX);
    return 0;
}

void TWaveOut::Service() {
    // Repeats while played_ is already past the new wake point: the callback signals only when it
    // crosses wakeAt_ from below, so a crossing that happened before the store would otherwise go
    // unnoticed.
    do {
        Complete();
        Feed();
        UpdateWake();
    } while (played_.load() >= wakeAt_.load());
}

void TWaveOut::Complete() {
    const std::uint64_t played = played_.load(std::memory_order_acquire);
    // A partly played front buffer stops the scan, since every later buffer ends later.
    while (!queue_.empty() && queue_.front().End <= played) {
        TWaveHdr* header = queue_.front().Header;
        queue_.pop_front();
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        post_(header);
    }
}

void TWaveOut::Feed() {
    for (const TEntry& entry : queue_) {
        if (pushed_ >= written_) return;
        if (entry.End <= pushed_) continue;
        // Example: an entry [1000, 3000) with pushed_ at 1500 and 800 free slots copies buffer
        // samples 500..1299, leaves pushed_ at 2300, and returns below until the ring drains.
        const std::uint64_t offset = pushed_ - entry.Start;
        const std::size_t count = static_cast<std::size_t>(entry.End - pushed_);
        const std::size_t room = std::min(count, ring_.WriteAvailable());
        if (room == 0) return;
        // The buffer's bytes need not be aligned for 16-bit access.
        std::int16_t chunk[512];
        std::size_t done = 0;
        while (done < room) {
            const std::size_t n = std::min(room - done, std::size(chunk));
            std::memcpy(chunk, entry.Header->lpData + (offset + done) * 2, n * 2);
            ring_.Push(chunk, n);
            done += n;
        }
        pushed_ += room;
        if (room < count) return;
    }
}

void TWaveOut::UpdateWake() {
    std::uint64_t wake = queue_.empty() ? UINT64_MAX : queue_.front().End;
    // Top the ring up again once it is half empty.
    if (pushed_ < written_) {
        const std::uint64_t half = ring_.Capacity() / 2;
        // E.g. a capacity of 65536 with pushed_ at 100000 wakes the owner when played_ reaches
        // 67232.
        wake = std::min(wake, pushed_ > half ? pushed_ - half : 0);
    }
    wakeAt_.store(wake);
}

std::size_t TWaveOut::Take(std::int16_t* out, std::size_t count) noexcept {
    const std::uint64_t flush = flushTo_.load(std::memory_order_acquire);
    // After Reset, samples up to flushTo_ are discarded, together with any resampler input held
    // from before the flush.
    if (consumed_ < flush) {
        consumed_ += ring_.Consume(static_cast<std::size_t>(flush - consumed_));
        pendingCount_ = 0;
    }
    const std::size_t n = ring_.Pop(out, count);
    consumed_ += n;
    return n;
}

void TWaveOut::Process(const std::int16_t* in, std::int16_t* out, std::size_t frames) noexcept {
    if (!out) return;
    const std::uint64_t before = played_.load(std::memory_order_relaxed);
    std::size_t made = 0;
    if (!resampler_) {
        made = Take(out, frames);
    } else {
        while (made < frames) {
            if (pendingCount_ == 0) {
                pendingStart_ = 0;
                pendingCount_ = Take(pending_, std::size(pending_));
                if (pendingCount_ == 0) break;
            }
            std::size_t inCount = pendingCount_;
            std::size_t outCount = frames - made;
            // inCount and outCount come back as the samples used and made; a call that does
            // neither ends the loop.
            resampler_->Process(pending_ + pendingStart_, inCount, out + made, outCount);
            pendingStart_ += inCount;
            pendingCount_ -= inCount;
            made += outCount;
            if (inCount == 0 && outCount == 0) break;
        }
    }
    if (made < frames) {
        std::fill(out + made, out + frames, std::int16_t{0});
        silence_.fetch_add(frames - made, std::memory_order_relaxed);
    }
    // Samples still in pending_ have left the ring but not passed the resampler, so they are not
    // yet counted as played.
    const std::uint64_t after = consumed_ - pendingCount_;
    played_.store(after);
    const std::uint64_t wake = wakeAt_.load();
    // One signal per crossing, not one per callback.
    if (before < wake && after >= wake) waker_.Signal();
}

void TWaveOut::Failed() noexcept {
    lost_.store(true, std::memory_order_release);
    waker_.Signal();
}

}  // namespace orvane
