#pragma once

#include "ui/AudioDevices.h"

namespace orvane::ui {

// Devices that play nothing and never capture: the window then runs its audio loop from the
// timer, so others are still mixed and their talking icons still light up.
class TNullDevices : public TDeviceFactory {
  public:
    std::unique_ptr<TCaptureDevice> CreateCapture() override;
    std::unique_ptr<TPlaybackDevice> CreateWaveOut() override;
    std::unique_ptr<TPlaybackDevice> CreateDxOut(const TACMWaveFormat& format,
                                                 int blockBytes) override;
};

}  // namespace orvane::ui
