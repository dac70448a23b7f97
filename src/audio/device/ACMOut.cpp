#include "audio/device/ACMOut.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/CodecService.h"

namespace orvane {

namespace {

void Check(TDeviceResult result, const char* name) {
    if (result != 0) throw EACMOut(DeviceResultMessage(name, result));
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
    const std::uint64_t generation = ++generation_;
    std::unique_ptr<TWaveOut> device;
    Check(TWaveOut::Open(
              backend_, deviceName_, format_, notifier_,
              [this, generation](TWaveHdr* h) {
                  messages_.push_back({h, generation});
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
    if (!buffer || !buffer->Data)
        Check(static_cast<TDeviceResult>(MMSYSERR_NOMEM), "WaveOut-PrepareHeader");
    std::memcpy(buffer->Data.get(), data, size);
    TWaveHdr* header = &buffer->Header;
    header->lpData = buffer->Data.get();
    header->dwBufferLength = size;
    header->dwLoops = 1;
    headers_.push_back(std::move(buffer));
    if (heldBack_ > 0) {
        pending_.push_back(header);
        --heldBack_;
        return;
    }
    pending_.push_back(header);
    // Each buffer leaves the pending list as it is submitted, so a failure part way leaves
    // only the ones not yet submitted there (close frees them).
    while (!pending_.empty()) {
        TWaveHdr* next = pending_.front();
        Check(device_->PrepareHeader(next), "WaveOut-PrepareHeader");
        Check(device_->Write(next), "WaveOut-Write");
        pending_.erase(pending_.begin());
    }
}

void TACMOut::Close() {
    if (!active_) return;
    active_ = false;
    if (device_) {
        device_->Reset();
        device_.reset();
    }
    pending_.clear();
    while (!headers_.empty()) headers_.pop_back();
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
    const std::string message = DeviceResultMessage("WaveOut-Device", MMSYSERR_BADDEVICEID);
    if (OnDeviceError)
        OnDeviceError(message);
    else
        throw EACMOut(message);
}

void TACMOut::BufferPlayed(const TMessage& message) {
    if (!active_ || message.Generation != generation_) return;
    TWaveHdr* header = message.Header;
    if (OnBufferPlayed) {
        OnBufferPlayed(*this, header);
        if (!active_ || message.Generation != generation_) return;
    }
    Check(device_->UnprepareHeader(header), "WaveOut-UnprepareHeader");
    auto it = std::find_if(headers_.begin(), headers_.end(),
                           [&](const auto& b) { return &b->Header == header; });
    if (it != headers_.end()) headers_.erase(it);
}

}  // namespace orvane
