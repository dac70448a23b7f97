#include "audio/device/ACMIn.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/CodecService.h"

namespace orvane {

namespace {

void Check(TDeviceResult result, const char* name) {
    if (result != 0) throw EACMIn(DeviceResultMessage(name, result));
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
    const std::uint64_t generation = ++generation_;
    std::unique_ptr<TWaveIn> device;
    Check(TWaveIn::Open(
              backend_, deviceName_, format_, notifier_,
              [this, generation](TWaveHdr* h) {
                  messages_.push_back({h, generation});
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
        FreeHeaders();
        throw;
    }
    active_ = true;
}

void TACMIn::AddBuffer() {
    auto buffer = std::unique_ptr<TBuffer>(new (std::nothrow) TBuffer{});
    if (buffer) buffer->Data.reset(new (std::nothrow) std::uint8_t[bufferSize_]());
    if (!buffer || (bufferSize_ && !buffer->Data))
        Check(static_cast<TDeviceResult>(MMSYSERR_NOMEM), "WaveIn-PrepareHeader");
    TWaveHdr& h = buffer->Header;
    h.lpData = buffer->Data.get();
    h.dwBufferLength = bufferSize_;
    headers_.push_back(std::move(buffer));
    Check(device_->PrepareHeader(&h), "WaveIn-PrepareHeader");
    Check(device_->AddBuffer(&h), "WaveIn-AddBuffer");
}

void TACMIn::Close() {
    if (!active_) return;
    active_ = false;
    if (device_) {
        device_->Reset();
        device_.reset();
    }
    FreeHeaders();
}

void TACMIn::FreeHeaders() {
    while (!headers_.empty()) headers_.pop_back();
}

TACMIn::TBuffer* TACMIn::Find(const TWaveHdr* header) {
    for (auto& b : headers_)
        if (&b->Header == header) return b.get();
    return nullptr;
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
    const std::string message = DeviceResultMessage("WaveIn-Device", MMSYSERR_BADDEVICEID);
    if (OnDeviceError)
        OnDeviceError(message);
    else
        throw EACMIn(message);
}

void TACMIn::BufferDone(const TMessage& message) {
    TWaveHdr* header = message.Header;
    if (!active_ || message.Generation != generation_) {
        // A buffer of a closed device. Its memory went with the close.
        if (!destroying_ && message.Generation == generation_) {
            auto it = std::find_if(headers_.begin(), headers_.end(),
                                   [&](const auto& b) { return &b->Header == header; });
            if (it != headers_.end()) headers_.erase(it);
        }
        return;
    }
    if (OnBufferFull) {
        const std::uint32_t count = std::min(header->dwBytesRecorded, header->dwBufferLength);
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[count ? count : 1]);
        std::memcpy(copy.get(), header->lpData, count);
        OnBufferFull(*this, copy.get(), static_cast<std::int32_t>(count));
        // The handler closed (or reopened) the device: this buffer is gone.
        if (!active_ || message.Generation != generation_) return;
    }
    Check(device_->UnprepareHeader(header), "WaveIn-UnprepareHeader");
    header->dwBufferLength = bufferSize_;
    header->dwBytesRecorded = 0;
    header->dwUser = 0;
    header->dwFlags = 0;
    header->dwLoops = 0;
    std::memset(header->lpData, 0, bufferSize_);
    Check(device_->PrepareHeader(header), "WaveIn-PrepareHeader");
    Check(device_->AddBuffer(header), "WaveInAddBuffer");
}

}  // namespace orvane
