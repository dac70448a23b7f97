#pragma once

#include <functional>
#include <string>

#include "audio/device/SoundBackend.h"
#include "ui/AudioDevices.h"

namespace orvane::ui {

// The sound card: capture and wave-out through the device components, the ring output for
// the DirectSound route. Their completions come in on service threads and are pumped on the
// GUI thread through queued calls.
class TSoundDevices : public TDeviceFactory {
  public:
    explicit TSoundDevices(TSoundBackend& backend = DefaultSoundBackend());

    std::unique_ptr<TCaptureDevice> CreateCapture() override;
    std::unique_ptr<TPlaybackDevice> CreateWaveOut() override;
    std::unique_ptr<TPlaybackDevice> CreateDxOut(const TACMWaveFormat& format,
                                                 int blockBytes) override;

    // A device went away while in use (it has closed itself); the text is for the user.
    std::function<void(const std::string& text)> OnDeviceError;

  private:
    TSoundBackend& backend_;
};

}  // namespace orvane::ui
