/*
 * Builds the low-delay playback route. The constructor checks the rate, opens the device through
 * OpenStreamAt, adds a resampler when the device settled on another rate, and starts the stream.
 * Each period the device thread calls Process, which renders the playout into the buffer, either
 * directly or through the resampled pull. Failed marks the device lost and wakes the owner, whose
 * Pump then reports the loss once.
 */
#include "audio/device/LowDelayOut.h"

#include <algorithm>

#include "audio/device/TemporaryEchoTap.h"

namespace orvane {

namespace {

void Check(TDeviceError result) {
    if (result) throw ELowDelayOut(DeviceErrorMessage("LowDelayOut-Open", result));
}

}  // namespace

TLowDelayOut::TLowDelayOut(TLowDelayPlayout& playout, int rate, TNotifier notifier,
                           const std::string& device, TSoundBackend& backend)
    : playout_(playout), waker_(std::move(notifier)) {
    // A rate outside 1000 to 384000 Hz raises ELowDelayOut before any device is touched.
    if (rate < 1000 || rate > 384000) Check(TDeviceFault::BadParameter);
    std::unique_ptr<TSoundStream> stream;
    Check(
        OpenStreamAt(backend, TSoundDirection::Playback, device, rate, *this, stream, deviceRate_));
    if (deviceRate_ != rate) {
        resampler_ = std::make_unique<TResampler>(rate, deviceRate_);
        if (!resampler_->Valid()) Check(TDeviceFault::NoMemory);
    }
    stream_ = std::move(stream);
    Check(stream_->Start());
}

// Resetting the stream first closes it while the resampler and playout its callback reads are
// still there.
TLowDelayOut::~TLowDelayOut() { stream_.reset(); }

void TLowDelayOut::Process(const std::int16_t*, std::int16_t* out, std::size_t frames,
                           TSoundClock::time_point time) noexcept {
    if (!out) return;
    if (!resampler_) {
        playout_.Render(out, static_cast<int>(frames));
        // The echo tap sees the played samples only on the direct route, never when resampled.
        if (auto* tap = TemporaryEchoTap.load(std::memory_order_acquire))
            tap->Played(out, frames, time);
        return;
    }
    const std::size_t made =
        pull_.Fill(*resampler_, out, frames, [this](std::int16_t* piece, std::size_t count) {
            playout_.Render(piece, static_cast<int>(count));
            return count;
        });
    std::fill(out + made, out + frames, std::int16_t{0});
}

void TLowDelayOut::Failed() noexcept {
    lost_.store(true, std::memory_order_release);
    waker_.Signal();
}

void TLowDelayOut::Pump() {
    waker_.Rearm();
    // Rearm comes first so a later loss signals again; reported_ keeps a loss from being reported
    // twice.
    if (!Lost() || reported_) return;
    reported_ = true;
    ReportDeviceLoss<ELowDelayOut>(OnDeviceError, "LowDelayOut-Device");
}

}  // namespace orvane
