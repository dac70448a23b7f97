#include "audio/device/ACMOut.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane {

namespace {

void Check(TDeviceError result, const char* name) {
    if (result) throw EACMOut(DeviceErrorMessage(name, result));
}

}  // namespace

TACMOut::TACMOut(TNotifier notifier, TSoundBackend& backend)
    : backend_(backend), notifier_(std::move(notifier)) {}

TACMOut::~TACMOut() { Close(); }

void TACMOut::Open(TACMWaveFormat format) {
    if (active_) return;
    device_.reset();
    heldBack_ = numBuffers_;
    format_ = format;
    if (!IsDevicePcmFormat(format_)) Check(TDeviceFault::BadFormat, "WaveOutOpen");
    const std::uint64_t generation = ++generation_;
    std::unique_ptr<TPlaybackStream> device;
    Check(TPlaybackStream::Open(
              backend_, deviceName_, static_cast<int>(format_.SamplesPerSecond), notifier_,
              [this, generation](TSoundBlock* b) {
                  messages_.push_back({b, generation});
              },
              device),
          "WaveOutOpen");
    device_ = std::move(device);
    active_ = true;
}

void TACMOut::Write(const void* data, std::uint32_t size) {
    if (size == 0 || !active_) return;
    auto buffer = std::unique_ptr<TBuffer>(new (std::nothrow) TBuffer{});
    if (buffer) buffer->Data.reset(new (std::nothrow) std::uint8_t[size]);
    if (!buffer || !buffer->Data) Check(TDeviceFault::NoMemory, "WaveOut-PrepareHeader");
    std::memcpy(buffer->Data.get(), data, size);
    TSoundBlock* block = &buffer->Block;
    block->Data = buffer->Data.get();
    block->Size = size;
    buffers_.push_back(std::move(buffer));
    pending_.push_back(block);
    if (heldBack_ > 0) {
        --heldBack_;
        return;
    }
    // The held-back blocks go first, in write order, then this one.
    for (TSoundBlock* next : pending_) device_->Write(*next);
    pending_.clear();
}

void TACMOut::Close() {
    if (!active_) return;
    active_ = false;
    if (device_) {
        device_->Reset();
        device_.reset();
    }
    pending_.clear();
    while (!buffers_.empty()) buffers_.pop_back();
}

void TACMOut::Pump() {
    if (device_) {
        device_->Rearm();
        if (device_->Lost()) {
            DeviceLost();
            return;
        }
        device_->Service();
    }
    while (!messages_.empty()) {
        const TMessage message = messages_.front();
        messages_.pop_front();
        BufferPlayed(message);
    }
}

void TACMOut::DeviceLost() {
    Close();
    ReportDeviceLoss<EACMOut>(OnDeviceError, "WaveOut-Device");
}

void TACMOut::BufferPlayed(const TMessage& message) {
    if (!active_ || message.Generation != generation_) return;
    TSoundBlock* block = message.Block;
    if (OnBufferPlayed) {
        OnBufferPlayed(*this, *block);
        if (!active_ || message.Generation != generation_) return;
    }
    auto it = std::find_if(buffers_.begin(), buffers_.end(),
                           [&](const auto& b) { return &b->Block == block; });
    if (it != buffers_.end()) buffers_.erase(it);
}

}  // namespace orvane
