#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/WaveFormat.h"
#include "audio/device/CaptureStream.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/SoundBlock.h"
#include "session/Types.h"

namespace orvane {

class EACMIn : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "EACMIn"; }
};

class TACMIn;

// Data is valid only during the call.
using TBufferFullEvent =
    std::function<void(TACMIn& Sender, const std::uint8_t* Data, std::int32_t Size)>;

// Records PCM from a capture device in blocks of BufferSize bytes and hands each full block to
// OnBufferFull on the owner's thread. NumBuffers buffers circulate at the device the whole time
// it is open, so recording never waits for the owner.
//
// Completions reach the owner through the notifier given at construction (called from a
// service thread); the owner answers by calling Pump on its own thread, which raises the
// events. Without a notifier the owner pumps on its own schedule.
//
// With a capture pipeline (and buffers of one frame each), the device runs the pipeline where
// its periods arrive and each buffer holds a processed frame; FrameLevel and FrameSent tell
// the gate's report during OnBufferFull.
class TACMIn {
  public:
    explicit TACMIn(TNotifier notifier = {}, TSoundBackend& backend = DefaultSoundBackend());
    ~TACMIn();
    TACMIn(const TACMIn&) = delete;
    TACMIn& operator=(const TACMIn&) = delete;

    bool Active() const { return active_; }

    // Both take effect at the next open; ignored while active.
    std::uint32_t BufferSize() const { return bufferSize_; }
    void SetBufferSize(std::uint32_t value);
    std::uint8_t NumBuffers() const { return numBuffers_; }
    // 2 to 64; raises EACMIn for any other count.
    void SetNumBuffers(int value);

    // The capture device used at the next open; "" is the system's default.
    const std::string& DeviceName() const { return deviceName_; }
    void SetDeviceName(std::string name) { deviceName_ = std::move(name); }

    const TACMWaveFormat& Format() const { return format_; }

    // Takes effect at the next open, when BufferSize is one frame of the pipeline; not owned.
    void SetPipeline(TCapturePipeline* pipeline) { pipeline_ = pipeline; }
    // During OnBufferFull: the level of the processed frame, -1 without a pipeline.
    std::int32_t FrameLevel() const { return current_ ? current_->Level : -1; }
    bool FrameSent() const { return current_ && current_->Sent; }

    // Seconds of sound the device hands over at a time (0: the back end's choice, 120 ms with
    // PortAudio). A full buffer is delivered at the end of the period it completes in, so a short
    // period delivers it sooner, at the price of a wake-up of the sound thread per period. Takes
    // effect at the next open.
    void SetPeriod(double seconds) { period_ = seconds; }
    double Period() const { return period_; }

    // Does nothing while active. Raises EACMIn with the failing step; then the component is
    // inactive and holds no buffers.
    void Open(TACMWaveFormat format);
    void Close();

    // Owner's thread: delivers what the device completed. An exception from OnBufferFull, or
    // from re-queueing the buffer, leaves here; the remaining completions wait for the next
    // Pump.
    void Pump();

    TBufferFullEvent OnBufferFull;
    // The device went away while recording: the component has closed itself. Without a
    // handler Pump raises EACMIn instead, once.
    TDeviceErrorEvent OnDeviceError;

    // The open device, for its diagnostics; null while inactive.
    TCaptureStream* Device() { return device_.get(); }
    // Buffers currently allocated.
    std::size_t BufferCount() const { return buffers_.size(); }

  private:
    struct TBuffer {
        TSoundBlock Block;
        std::unique_ptr<std::uint8_t[]> Data;
    };
    void AddBuffer();
    void BufferDone(TSoundBlock* block);
    void FreeBuffers();
    void DeviceLost();

    TSoundBackend& backend_;
    TNotifier notifier_;
    bool active_ = false;
    std::vector<std::unique_ptr<TBuffer>> buffers_;
    std::uint32_t bufferSize_ = 8192;
    alignas(4) TACMWaveFormat format_{};
    std::uint8_t numBuffers_ = 4;
    std::string deviceName_;
    double period_ = 0.0;
    TCapturePipeline* pipeline_ = nullptr;
    // Buffers the device completed, in order, waiting for Pump; a close drops them with their
    // memory.
    std::deque<TSoundBlock*> completed_;
    // Counts opens, so that a handler that closed and reopened the device is noticed.
    std::uint64_t opens_ = 0;
    const TSoundBlock* current_ = nullptr;
    std::unique_ptr<TCaptureStream> device_;
};

}  // namespace orvane
