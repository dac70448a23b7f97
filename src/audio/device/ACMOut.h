#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/WaveFormat.h"
#include "audio/device/PlaybackStream.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/SoundBlock.h"
#include "session/Types.h"

namespace orvane {

class EACMOut : public EOrvaneError {
  public:
    using EOrvaneError::EOrvaneError;
    const char* ClassName() const noexcept override { return "EACMOut"; }
};

class TACMOut;

// Block is valid only during the call.
using TBufferPlayedEvent = std::function<void(TACMOut& Sender, const TSoundBlock& Block)>;

// Plays written blocks back to back on a playback device. The first NumBuffers blocks after an
// open are held back and released together with the next one, so playback starts with a
// cushion. Played reports reach the owner like those of TACMIn: notifier, then Pump.
class TACMOut {
  public:
    explicit TACMOut(TNotifier notifier = {}, TSoundBackend& backend = DefaultSoundBackend());
    ~TACMOut();
    TACMOut(const TACMOut&) = delete;
    TACMOut& operator=(const TACMOut&) = delete;

    bool Active() const { return active_; }
    std::uint8_t NumBuffers() const { return numBuffers_; }
    void SetNumBuffers(std::uint8_t value) { numBuffers_ = value; }

    const std::string& DeviceName() const { return deviceName_; }
    void SetDeviceName(std::string name) { deviceName_ = std::move(name); }

    const TACMWaveFormat& Format() const { return format_; }

    // Does nothing while active; raises EACMOut when the device cannot be opened.
    void Open(TACMWaveFormat format);
    // Queues a copy of the block; nothing happens for size 0 or while inactive.
    void Write(const void* data, std::uint32_t size);
    void Close();

    void Pump();

    TBufferPlayedEvent OnBufferPlayed;
    // The device went away while playing: the component has closed itself. Without a handler
    // Pump raises EACMOut instead, once.
    TDeviceErrorEvent OnDeviceError;

    TPlaybackStream* Device() { return device_.get(); }
    // Blocks written and not yet played (held back ones included).
    std::size_t BufferCount() const { return buffers_.size(); }
    std::size_t PendingCount() const { return pending_.size(); }
    std::uint8_t HeldBack() const { return heldBack_; }

  private:
    struct TBuffer {
        TSoundBlock Block;
        std::unique_ptr<std::uint8_t[]> Data;
    };
    struct TMessage {
        TSoundBlock* Block;
        std::uint64_t Generation;
    };

    void BufferPlayed(const TMessage& message);
    void DeviceLost();

    TSoundBackend& backend_;
    TNotifier notifier_;
    bool active_ = false;
    std::uint8_t heldBack_ = 0;
    std::vector<TSoundBlock*> pending_;
    std::uint8_t numBuffers_ = 4;
    std::vector<std::unique_ptr<TBuffer>> buffers_;
    alignas(4) TACMWaveFormat format_{};
    std::string deviceName_;
    std::deque<TMessage> messages_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<TPlaybackStream> device_;
};

}  // namespace orvane
