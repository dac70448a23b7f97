#include "audio/device/CaptureStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane {

namespace {

// Eight seconds at 8000 Hz: the recorded audio that may wait for the owner.
constexpr std::size_t RingSamples = 1 << 16;

}  // namespace

TCaptureStream::TCaptureStream(TNotifier notifier, TPost post)
    : post_(std::move(post)),
      ring_(RingSamples),
      reports_(RingSamples / TCapturePipeline::FrameSamples),
      waker_(std::move(notifier)) {}

TCaptureStream::~TCaptureStream() { stream_.reset(); }

TDeviceError TCaptureStream::Open(TSoundBackend& backend, const std::string& device, int rate,
                                  TNotifier notifier, TPost post,
                                  std::unique_ptr<TCaptureStream>& result, double period) {
    if (rate < 1000 || rate > 384000) return TDeviceFault::BadFormat;
    std::unique_ptr<TCaptureStream> in(new (std::nothrow)
                                           TCaptureStream(std::move(notifier), std::move(post)));
    if (!in) return TDeviceFault::NoMemory;
    in->period_ = period;
    in->rate_ = rate;
    std::unique_ptr<TSoundStream> stream;
    int deviceRate = rate;
    if (const TDeviceError r =
            OpenStreamAt(backend, TSoundDirection::Capture, device, rate, *in, stream, deviceRate))
        return r;
    if (deviceRate != rate) {
        in->resampler_ = std::make_unique<TResampler>(deviceRate, rate);
        if (!in->resampler_->Valid()) return TDeviceFault::NoMemory;
    }
    in->deviceRate_ = deviceRate;
    in->stream_ = std::move(stream);
    result = std::move(in);
    return {};
}

void TCaptureStream::SetPipeline(TCapturePipeline* pipeline) {
    if (started_) return;
    pipeline_ = pipeline;
    inPipeline_ = 0;
    if (pipeline_) pipeline_->Reset();
}

void TCaptureStream::Queue(TSoundBlock& block) {
    block.Filled = 0;
    block.Level = -1;
    block.Sent = false;
    queue_.push_back(&block);
    room_.fetch_add(block.Size / 2, std::memory_order_acq_rel);
    UpdateWake();
}

TDeviceError TCaptureStream::Start() {
    if (started_) return {};
    const TDeviceError r = stream_->Start();
    if (!r) started_ = true;
    return r;
}

void TCaptureStream::Reset() {
    // No queued block takes audio from here on; what the ring holds still belongs to them.
    room_.store(0, std::memory_order_release);
    Drain();
    while (!queue_.empty()) {
        TSoundBlock* block = queue_.front();
        queue_.pop_front();
        post_(block);
    }
    // Whatever raced past the reset has no block.
    popped_ += ring_.Consume(ring_.ReadAvailable());
    reports_.Consume(reports_.ReadAvailable());
    wakeAt_.store(UINT64_MAX);
}

void TCaptureStream::Service() {
    do {
        Drain();
        UpdateWake();
    } while (taken_.load() >= wakeAt_.load());
}

void TCaptureStream::Drain() {
    while (!queue_.empty()) {
        TSoundBlock* block = queue_.front();
        const std::uint32_t capacity = block->Size / 2 * 2;
        while (block->Filled < capacity) {
            const std::int16_t* region = nullptr;
            const std::size_t n =
                std::min<std::size_t>(ring_.ReadRegion(region), (capacity - block->Filled) / 2);
            if (n == 0) break;
            std::memcpy(block->Data + block->Filled, region, n * 2);
            ring_.Consume(n);
            popped_ += n;
            block->Filled += static_cast<std::uint32_t>(n * 2);
        }
        if (block->Filled < capacity) return;
        TReport report;
        if (pipeline_ && reports_.Pop(&report, 1) == 1) {
            block->Level = report.Level;
            block->Sent = report.Sent;
        }
        queue_.pop_front();
        post_(block);
    }
}

void TCaptureStream::UpdateWake() {
    if (queue_.empty()) {
        wakeAt_.store(UINT64_MAX);
        return;
    }
    const TSoundBlock* head = queue_.front();
    const std::uint64_t missing = (head->Size / 2 * 2 - head->Filled) / 2;
    // Sequentially consistent with the callback's side, so that either the callback sees the
    // new mark or Service sees that it was already passed.
    wakeAt_.store(popped_ + std::min<std::uint64_t>(missing, ring_.Capacity() / 2));
}

void TCaptureStream::Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                             TSoundClock::time_point time) noexcept {
    if (!in) return;
    if (!resampler_) {
        Captured(in, frames, time);
        return;
    }
    std::int16_t converted[256];
    std::size_t used = 0;
    while (used < frames) {
        std::size_t inCount = frames - used;
        std::size_t outCount = std::size(converted);
        // What comes out now is about the resampler's delay older than the input's end; the
        // delay is a few samples, well inside what the echo canceller tolerates.
        const auto at =
            time + std::chrono::duration_cast<TSoundClock::duration>(std::chrono::nanoseconds(
                       static_cast<std::int64_t>(used) * 1'000'000'000 / deviceRate_));
        resampler_->Process(in + used, inCount, converted, outCount);
        used += inCount;
        Captured(converted, outCount, at);
        if (inCount == 0 && outCount == 0) break;
    }
}

void TCaptureStream::Captured(const std::int16_t* data, std::size_t count,
                              TSoundClock::time_point time) noexcept {
    if (pipeline_) {
        inPipeline_ += count;
        pipeline_->Process(data, count, time, *this);
    } else
        Deliver(data, count);
}

void TCaptureStream::FrameDone(const TCapturedFrame& frame) noexcept {
    const auto count = static_cast<std::size_t>(frame.Count);
    inPipeline_ -= std::min<std::uint64_t>(inPipeline_, count);
    std::uint64_t room = room_.load(std::memory_order_acquire);
    // Whole frames only, so that each block holds one with its report.
    do {
        if (room < count || ring_.WriteAvailable() < count || reports_.WriteAvailable() < 1) {
            dropped_.fetch_add(count, std::memory_order_relaxed);
            return;
        }
    } while (!room_.compare_exchange_weak(room, room - count, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
    // The report first: the block it completes must find it.
    const TReport report{frame.Level, frame.Sent};
    reports_.Push(&report, 1);
    ring_.Push(frame.Samples, count);
    const std::uint64_t before = taken_.fetch_add(count);
    const std::uint64_t wake = wakeAt_.load();
    if (before < wake && before + count >= wake) waker_.Signal();
}

void TCaptureStream::Deliver(const std::int16_t* data, std::size_t count) noexcept {
    if (count == 0) return;
    const std::uint64_t free = ring_.WriteAvailable();
    std::uint64_t room = room_.load(std::memory_order_acquire);
    std::uint64_t take = 0;
    do {
        take = std::min<std::uint64_t>({count, room, free});
    } while (!room_.compare_exchange_weak(room, room - take, std::memory_order_acq_rel,
                                          std::memory_order_acquire));
    ring_.Push(data, take);
    if (take < count) dropped_.fetch_add(count - take, std::memory_order_relaxed);
    if (take == 0) return;
    const std::uint64_t before = taken_.fetch_add(take);
    const std::uint64_t wake = wakeAt_.load();
    if (before < wake && before + take >= wake) waker_.Signal();
}

double TCaptureStream::HoldSeconds() noexcept {
    if (period_ <= 0.0) return 0.0;
    const std::uint64_t wake = wakeAt_.load();
    // What the pipeline holds counts as taken: it is part of the block being filled.
    const std::uint64_t taken = taken_.load() + inPipeline_;
    // Once per block, at its first delivery: later in the block what was held may still be on
    // its way, and holding again would keep the block's end waiting.
    if (wake == UINT64_MAX || wake <= taken || wake == heldFor_) return 0.0;
    heldFor_ = wake;
    const double hold = static_cast<double>(wake - taken) / rate_ - HoldMarginPeriods * period_;
    return hold >= period_ ? std::min(hold, 1.0) : 0.0;
}

void TCaptureStream::Failed() noexcept {
    lost_.store(true, std::memory_order_release);
    waker_.Signal();
}

}  // namespace orvane
