#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "audio/device/SoundBackend.h"
#include "ui/AudioDevices.h"

namespace orvane::ui {

// The sound card: capture and wave-out through the device components, the ring output for
// the DirectSound route. Their completions come in on service threads and are pumped on the
// GUI thread through queued calls.
//
// The devices open on the chosen names ("" the system's default). A device that goes away
// while in use is opened again on the default device at once, and OnDeviceFallback says so;
// a chosen device missing at open is replaced by the default the same way. Only when the
// default cannot be opened either, or devices keep going away (more than MaxFallbacks within
// FallbackWindow), does OnDeviceError report the loss.
class TSoundDevices : public TDeviceFactory {
  public:
    static constexpr int MaxFallbacks = 3;
    static constexpr std::chrono::seconds FallbackWindow{10};

    explicit TSoundDevices(TSoundBackend& backend = DefaultSoundBackend());

    std::unique_ptr<TCaptureDevice> CreateCapture() override;
    std::unique_ptr<TPlaybackDevice> CreateWaveOut() override;
    std::unique_ptr<TPlaybackDevice> CreateDxOut(const TACMWaveFormat& format,
                                                 int blockBytes) override;
    std::unique_ptr<TPlaybackDevice> CreateLowDelayOut(TLowDelayPlayout& playout,
                                                       int rate) override;

    std::vector<std::string> InputDevices() override;
    std::vector<std::string> OutputDevices() override;
    TDeviceNames DeviceNames() override;
    void ChooseDevices(const std::string& input, const std::string& output) override;
    const std::string& ChosenInput() const { return input_; }
    const std::string& ChosenOutput() const { return output_; }

    // A device went away while in use and could not be replaced; the text is for the user.
    std::function<void(const std::string& text)> OnDeviceError;

    // For the adapters: whether one more fallback is allowed now (and counts it).
    bool TakeFallback();
    void Fallback(const std::string& text);
    void Error(const std::string& text);

  private:
    TSoundBackend& backend_;
    std::string input_, output_;
    std::deque<std::chrono::steady_clock::time_point> fallbacks_;
};

}  // namespace orvane::ui
