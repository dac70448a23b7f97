/*
 * Fills wave-style buffers from a sound stream. The stream callback (Process, Deliver) resamples
 * when needed and pushes samples into a ring, no more than the queued buffers have room for. Drain
 * copies the ring into the queued headers in order and posts each full one. The callback signals
 * the waker only when the count of taken samples crosses wakeAt_, the mark UpdateWake sets for the
 * head buffer's filling, so a wake comes once per buffer rather than once per callback.
 */
#include "audio/device/WaveIn.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/CodecService.h"

namespace orvane {

namespace {

// Eight seconds at 8000 Hz: the recorded audio that may wait for the owner.
constexpr std::size_t RingSamples = 1 << 16;

}  // namespace

// Accepts only mono 16-bit PCM from 1000 to 384000 Hz; Open refuses anything else before touching
// a device.
bool IsDevicePcmFormat(const TACMWaveFormat& format) {
    return format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels == 1 &&
           format.wBitsPerSample == 16 && format.nSamplesPerSec >= 1000 &&
           format.nSamplesPerSec <= 384000;
}

TDeviceResult OpenStreamAt(TSoundBackend& backend, TSoundDirection direction,
                           const std::string& device, int rate, TStreamCallback& callback,
                           std::unique_ptr<TSoundStream>& stream, int& deviceRate) {
    deviceRate = rate;
    TDeviceResult result = backend.Open(direction, device, rate, callback, stream);
    // Only a bad-format answer is retried, at the device's own rate; when that rate is unknown or
    // the same, the first answer stands. Asked for 8000 and told 48000, the stream opens at 48000.
    if (result != WAVERR_BADFORMAT) return result;
    int own = 0;
    if (backend.DeviceRate(direction, device, own) != 0 || own <= 0 || own == rate) return result;
    deviceRate = own;
    return backend.Open(direction, device, own, callback, stream);
}

TWaveIn::TWaveIn(TNotifier notifier, TPost post)
    : post_(std::move(post)), ring_(RingSamples), waker_(std::move(notifier)) {}

TWaveIn::~TWaveIn() { stream_.reset(); }

TDeviceResult TWaveIn::Open(TSoundBackend& backend, const std::string& device,
                            const TACMWaveFormat& format, TNotifier notifier, TPost post,
                            std::unique_ptr<TWaveIn>& result, double period) {
    if (!IsDevicePcmFormat(format)) return WAVERR_BADFORMAT;
    std::unique_ptr<TWaveIn> in(new (std::nothrow) TWaveIn(std::move(notifier), std::move(post)));
    if (!in) return static_cast<TDeviceResult>(MMSYSERR_NOMEM);
    in->period_ = period;
    const int rate = static_cast<int>(format.nSamplesPerSec);
    std::unique_ptr<TSoundStream> stream;
    int deviceRate = rate;
    TDeviceResult r =
        OpenStreamAt(backend, TSoundDirection::Capture, device, rate, *in, stream, deviceRate);
    if (r != 0) return r;
    // The stream then runs at the device's rate and the callback converts to the format's rate,
    // e.g. 48000 down to 8000.
    if (deviceRate != rate) {
        in->resampler_ = std::make_unique<TResampler>(deviceRate, rate);
        if (!in->resampler_->Valid()) return static_cast<TDeviceResult>(MMSYSERR_NOMEM);
    }
    in->deviceRate_ = deviceRate;
    in->stream_ = std::move(stream);
    result = std::move(in);
    return 0;
}

TDeviceResult TWaveIn::PrepareHeader(TWaveHdr* header) {
    if (!header || !header->lpData || header->dwBufferLength < 2)
        return static_cast<TDeviceResult>(MMSYSERR_INVALPARAM);
    header->dwFlags |= WHDR_PREPARED;
    return 0;
}

TDeviceResult TWaveIn::UnprepareHeader(TWaveHdr* header) {
    if (!header) return static_cast<TDeviceResult>(MMSYSERR_INVALPARAM);
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return 0;
}

TDeviceResult TWaveIn::AddBuffer(TWaveHdr* header) {
    if (!header) return static_cast<TDeviceResult>(MMSYSERR_INVALPARAM);
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    header->dwBytesRecorded = 0;
    queue_.push_back(header);
    // Room counts samples: a 640-byte buffer lets the callback take 320 more.
    room_.fetch_add(header->dwBufferLength / 2, std::memory_order_acq_rel);
    UpdateWake();
    return 0;
}

TDeviceResult TWaveIn::Start() {
    if (started_) return 0;
    const TDeviceResult r = stream_->Start();
    if (r == 0) started_ = true;
    return r;
}

TDeviceResult TWaveIn::Reset() {
    // No queued buffer takes audio from here on; what the ring holds still belongs to them.
    room_.store(0, std::memory_order_release);
    Drain();
    while (!queue_.empty()) {
        TWaveHdr* header = queue_.front();
        queue_.pop_front();
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        post_(header);
    }
    // Whatever raced past the reset has no buffer.
    popped_ += ring_.Consume(ring_.ReadAvailable());
    wakeAt_.store(UINT64_MAX);
    return 0;
}

void TWaveIn::Service() {
    // Repeats because samples may land between Drain and the new mark: a callback that passed the
    // mark before it was stored sees the old one and does not signal.
    do {
        Drain();
        UpdateWake();
    } while (taken_.load() >= wakeAt_.load());
}

void TWaveIn::Drain() {
    while (!queue_.empty()) {
        TWaveHdr* header = queue_.front();
        // Rounded down to whole samples: a 641-byte buffer holds 640 bytes.
        const std::uint32_t capacity = header->dwBufferLength / 2 * 2;
        while (header->dwBytesRecorded < capacity) {
            const std::int16_t* region = nullptr;
            const std::size_t n = std::min<std::size_t>(ring_.ReadRegion(region),
                                                        (capacity - header->dwBytesRecorded) / 2);
            if (n == 0) break;
            std::memcpy(header->lpData + header->dwBytesRecorded, region, n * 2);
            ring_.Consume(n);
            popped_ += n;
            header->dwBytesRecorded += static_cast<std::uint32_t>(n * 2);
        }
        // A partly filled head waits for more, so buffers fill strictly in queue order.
        if (header->dwBytesRecorded < capacity) return;
        queue_.pop_front();
        header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        post_(header);
    }
}

void TWaveIn::UpdateWake() {
    if (queue_.empty()) {
        wakeAt_.store(UINT64_MAX);
        return;
    }
    const TWaveHdr* head = queue_.front();
    // Capped at half the ring, so a buffer larger than that still wakes the owner before the ring
    // fills.
    const std::uint64_t missing = (head->dwBufferLength / 2 * 2 - head->dwBytesRecorded) / 2;
    // Sequentially consistent with the callback's side, so that either the callback sees the
    // new mark or Service sees that it was already passed.
    wakeAt_.store(popped_ + std::min<std::uint64_t>(missing, ring_.Capacity() / 2));
}

void TWaveIn::Process(const std::int16_t* in, std::int16_t* out, std::size_t frames) noexcept {
    if (!in) return;
    if (!resampler_) {
        Deliver(in, frames);
        return;
    }
    std::int16_t converted[256];
    std::size_t used = 0;
    // Converts in chunks of at most 256 output samples; stops once the input is used up or the
    // resampler neither took nor gave any.
    while (used < frames) {
        std::size_t inCount = frames - used;
        std::size_t outCount = std::size(converted);
        resampler_->Process(in + used, inCount, converted, outCount);
        used += inCount;
        Deliver(converted, outCount);
        if (inCount == 0 && outCount == 0) break;
    }
}

void TWaveIn::Deliver(const std::int16_t* data, std::size_t count) noexcept {
    if (count == 0) return;
    const std::uint64_t free = ring_.WriteAvailable();
    std::uint64_t room = room_.load(std::memory_order_acquire);
    std::uint64_t take = 0;
    do {
        // Takes the least of what came, the buffers' room and the ring's space; the
        // compare-exchange retries when AddBuffer or Reset changed room_ meanwhile, so room_ is
        // never taken below zero.
        take = std::min<std::uint64_t>({count, room, free});
    } while (!room_.compare_exchange_weak(room, room - take, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
    ring_.Push(data, take);
    // What does not fit is counted and dropped; the callback never waits.
    if (take < count) dropped_.fetch_add(count - take, std::memory_order_relaxed);
    if (take == 0) return;
    const std::uint64_t before = taken_.fetch_add(take);
    const std::uint64_t wake = wakeAt_.load();
    // Signals only on the push that crosses the mark.
    if (before < wake && before + take >= wake) waker_.Signal();
}

void TWaveIn::Failed() noexcept {
    // Flags the loss and wakes the owner so it can see it.
    lost_.store(true, std::memory_order_release);
    waker_.Signal();
}

}  // namespace orvane
