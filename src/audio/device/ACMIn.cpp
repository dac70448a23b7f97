/*
 * Records 16-bit PCM through a TCaptureStream and hands each filled buffer to OnBufferFull on the
 * owner's thread. Open checks the format, opens the stream with a post callback that appends
 * completed blocks to completed_, then allocates, queues and starts NumBuffers buffers. Pump
 * rearms the waker, checks for loss, lets the stream fill blocks, then passes each completed block
 * to BufferDone. BufferDone copies the block for the handler and queues it again, zeroed. Close
 * resets the stream and drops pending completions together with the buffers' memory.
 */
#include "audio/device/ACMIn.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/SoundTexts.h"

namespace orvane {

namespace {

// A default TDeviceError tests false and passes; any fault becomes an EACMIn carrying the step's
// message.
void Check(TDeviceError result, const char* name) {
    if (result) throw EACMIn(DeviceErrorMessage(name, result));
}

}  // namespace

TACMIn::TACMIn(TNotifier notifier, TSoundBackend& backend)
    : backend_(backend), notifier_(std::move(notifier)) {}

TACMIn::~TACMIn() { Close(); }

void TACMIn::SetBufferSize(std::uint32_t value) {
    if (!active_) bufferSize_ = value;
}

void TACMIn::SetNumBuffers(int value) {
    // The range is checked even while active, so a bad count raises while a good one is ignored.
    if (value < 2 || value > 64) throw EACMIn(SoundCText(TSoundText::WaveInNumBuffers));
    if (!active_) numBuffers_ = static_cast<std::uint8_t>(value);
}

void TACMIn::Open(TACMWaveFormat format) {
    if (active_) return;
    device_.reset();
    format_ = format;
    if (!IsDevicePcmFormat(format_))
        Check(TDeviceFault::BadFormat, SoundCText(TSoundText::WaveInOpen));
    // Bumped before the stream opens, so even a failed open makes BufferDone treat older blocks as
    // stale.
    ++opens_;
    completed_.clear();
    std::unique_ptr<TCaptureStream> device;
    Check(TCaptureStream::Open(
              backend_, deviceName_, static_cast<int>(format_.SamplesPerSecond), notifier_,
              [this](TSoundBlock* b) { completed_.push_back(b); }, device, period_),
          SoundCText(TSoundText::WaveInOpen));
    device_ = std::move(device);
    // The pipeline is attached only when a buffer holds exactly one frame of 16-bit samples.
    if (pipeline_ && bufferSize_ == TCapturePipeline::FrameSamples * 2)
        device_->SetPipeline(pipeline_);
    // A failure after the device opened closes it again and frees every buffer.
    try {
        for (int i = 0; i < numBuffers_; ++i) AddBuffer();
        Check(device_->Start(), SoundCText(TSoundText::WaveInStart));
    } catch (...) {
        device_->Reset();
        device_.reset();
        completed_.clear();
        FreeBuffers();
        throw;
    }
    active_ = true;
}

void TACMIn::AddBuffer() {
    // A buffer must hold a sample.
    if (bufferSize_ < 2)
        Check(TDeviceFault::BadParameter, SoundCText(TSoundText::WaveInPrepareHeader));
    // Nothrow allocation, so running out of memory raises EACMIn rather than std::bad_alloc.
    auto buffer = std::unique_ptr<TBuffer>(new (std::nothrow) TBuffer{});
    if (buffer) buffer->Data.reset(new (std::nothrow) std::uint8_t[bufferSize_]());
    if (!buffer || !buffer->Data)
        Check(TDeviceFault::NoMemory, SoundCText(TSoundText::WaveInPrepareHeader));
    TSoundBlock& b = buffer->Block;
    b.Data = buffer->Data.get();
    b.Size = bufferSize_;
    // The buffer is owned before it is queued, so a later failure in Open still frees it; the
    // unique_ptr keeps Block's address fixed as the vector grows.
    buffers_.push_back(std::move(buffer));
    device_->Queue(b);
}

void TACMIn::Close() {
    if (!active_) return;
    // Cleared first, so a BufferDone running inside a handler sees the close and skips
    // re-queueing.
    active_ = false;
    if (device_) {
        device_->Reset();
        device_.reset();
    }
    // The buffers the reset completed go with their memory: no handler sees them.
    completed_.clear();
    FreeBuffers();
}

void TACMIn::FreeBuffers() {
    while (!buffers_.empty()) buffers_.pop_back();
}

void TACMIn::Pump() {
    if (device_) {
        device_->Rearm();
        // Returns before delivering completions; the Close inside DeviceLost drops them.
        if (device_->Lost()) {
            DeviceLost();
            return;
        }
        device_->Service();
    }
    while (!completed_.empty()) {
        TSoundBlock* block = completed_.front();
        completed_.pop_front();
        BufferDone(block);
    }
}

void TACMIn::DeviceLost() {
    Close();
    ReportDeviceLoss<EACMIn>(OnDeviceError, SoundCText(TSoundText::WaveInDevice));
}

void TACMIn::BufferDone(TSoundBlock* block) {
    if (OnBufferFull) {
        const std::uint64_t open = opens_;
        // Filled is clamped to Size, and at least one byte is allocated, so an empty block still
        // gives the handler a valid pointer with count 0.
        const std::uint32_t count = std::min(block->Filled, block->Size);
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[count ? count : 1]);
        std::memcpy(copy.get(), block->Data, count);
        // current_ lets FrameLevel and FrameSent read this block's report, and it is cleared on
        // both exit paths.
        current_ = block;
        try {
            OnBufferFull(*this, copy.get(), static_cast<std::int32_t>(count));
        } catch (...) {
            current_ = nullptr;
            throw;
        }
        current_ = nullptr;
        // The handler closed (or reopened) the device: this buffer is gone.
        if (!active_ || open != opens_) return;
    }
    // Zeroed before re-queueing; Queue also resets Filled, Level and Sent.
    std::memset(block->Data, 0, block->Size);
    device_->Queue(*block);
}

}  // namespace orvane
