#include "audio/device/LowDelayOut.h"

#include <algorithm>

namespace orvane {

namespace {

void Check(TDeviceError result) {
    if (result) throw ELowDelayOut(DeviceErrorMessage("LowDelayOut-Open", result));
}

}  // namespace

TLowDelayOut::TLowDelayOut(TLowDelayPlayout& playout, int rate, TNotifier notifier,
                           const std::string& device, TSoundBackend& backend)
    : playout_(playout), waker_(std::move(notifier)) {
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

TLowDelayOut::~TLowDelayOut() { stream_.reset(); }

void TLowDelayOut::Process(const std::int16_t*, std::int16_t* out, std::size_t frames) noexcept {
    if (!out) return;
    if (!resampler_) {
        playout_.Render(out, static_cast<int>(frames));
        return;
    }
    std::size_t made = 0;
    while (made < frames) {
        if (pendingCount_ == 0) {
            pendingStart_ = 0;
            playout_.Render(pending_, static_cast<int>(std::size(pending_)));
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
    std::fill(out + made, out + frames, std::int16_t{0});
}

void TLowDelayOut::Failed() noexcept {
    lost_.store(true, std::memory_order_release);
    waker_.Signal();
}

void TLowDelayOut::Pump() {
    waker_.Rearm();
    if (!Lost() || reported_) return;
    reported_ = true;
    const std::string text = DeviceErrorMessage("LowDelayOut-Device", TDeviceFault::NoDevice);
    if (OnDeviceError)
        OnDeviceError(text);
    else
        throw ELowDelayOut(text);
}

}  // namespace orvane
