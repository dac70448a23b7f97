#include "audio/device/ACMIn.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace orvane {

namespace {

void Check(TDeviceError result, const char* name) {
    if (result) throw EACMIn(DeviceErrorMessage(name, result));
}

}  // namespace

TACMIn::TACMIn(TNotifier notifier, TSoundBackend& backend)
    : backend_(backend), notifier_(std::move(notifier)) {}

TACMIn::~TACMIn() {
    destroying_ = true;
    Close();
}

void TACMIn::SetBufferSize(std::uint32_t value) {
    if (!active_) bufferSize_ = value;
}

void TACMIn::SetNumBuffers(int value) {
    if (value < 2 || value > 64) throw EACMIn("NumBuffers must be between 2 and 64");
    if (!active_) numBuffers_ = static_cast<std::uint8_t>(value);
}

void TACMIn::Open(TACMWaveFormat format) {
    if (active_) return;
    device_.reset();
    format_ = format;
    if (!IsDevicePcmFormat(format_)) Check(TDeviceFault::BadFormat, "WaveIn-Open");
    const std::uint64_t generation = ++generation_;
    std::unique_ptr<TCaptureStream> device;
    Check(TCaptureStream::Open(
              backend_, deviceName_, static_cast<int>(format_.SamplesPerSecond), notifier_,
              [this, generation](TSoundBlock* b) {
                  messages_.push_back({b, generation});
              },
              device, period_),
          "WaveIn-Open");
    device_ = std::move(device);
    // A failure after the device opened closes it again and frees every buffer.
    try {
        for (int i = 0; i < numBuffers_; ++i) AddBuffer();
        Check(device_->Start(), "WaveIn-Start");
    } catch (...) {
        device_->Reset();
        device_.reset();
        FreeBuffers();
        throw;
    }
    active_ = true;
}

void TACMIn::AddBuffer() {
    // A buffer must hold a sample.
    if (bufferSize_ < 2) Check(TDeviceFault::BadParameter, "WaveIn-PrepareHeader");
    auto buffer = std::unique_ptr<TBuffer>(new (std::nothrow) TBuffer{});
    if (buffer) buffer->Data.reset(new (std::nothrow) std::uint8_t[bufferSize_]());
    if (!buffer || !buffer->Data) Check(TDeviceFault::NoMemory, "WaveIn-PrepareHeader");
    TSoundBlock& b = buffer->Block;
    b.Data = buffer->Data.get();
    b.Size = bufferSize_;
    buffers_.push_back(std::move(buffer));
    device_->Queue(b);
}

void TACMIn::Close() {
    if (!active_) return;
    active_ = false;
    if (device_) {
        device_->Reset();
        device_.reset();
    }
    FreeBuffers();
}

void TACMIn::FreeBuffers() {
    while (!buffers_.empty()) buffers_.pop_back();
}

void TACMIn::Pump() {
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
        BufferDone(message);
    }
}

void TACMIn::DeviceLost() {
    Close();
    ReportDeviceLoss<EACMIn>(OnDeviceError, "WaveIn-Device");
}

void TACMIn::BufferDone(const TMessage& message) {
    TSoundBlock* block = message.Block;
    if (!active_ || message.Generation != generation_) {
        // A buffer of a closed device. Its memory went with the close.
        if (!destroying_ && message.Generation == generation_) {
            auto it = std::find_if(buffers_.begin(), buffers_.end(),
                                   [&](const auto& b) { return &b->Block == block; });
            if (it != buffers_.end()) buffers_.erase(it);
        }
        return;
    }
    if (OnBufferFull) {
        const std::uint32_t count = std::min(block->Filled, block->Size);
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[count ? count : 1]);
        std::memcpy(copy.get(), block->Data, count);
        OnBufferFull(*this, copy.get(), static_cast<std::int32_t>(count));
        // The handler closed (or reopened) the device: this buffer is gone.
        if (!active_ || message.Generation != generation_) return;
    }
    std::memset(block->Data, 0, block->Size);
    device_->Queue(*block);
}

}  // namespace orvane
