#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/WaveFormat.h"

namespace orvane {
class TLowDelayPlayout;
}

namespace orvane::ui {

// The window's view of the sound devices: one capture device and one wave-out device that live
// as long as the window, and a DirectSound-style output made anew for each session. Real
// devices and test fakes plug in alike.
class TCaptureDevice {
  public:
    virtual ~TCaptureDevice() = default;
    // Starts capturing full buffers of bufferBytes; raises on a device error.
    virtual void Open(const TACMWaveFormat& format, int bufferBytes) = 0;
    virtual void Close() = 0;
    virtual bool Capturing() const = 0;
    // Seconds handed over at a time from the next open (0: the device's usual periods).
    virtual void SetPeriod(double seconds) {}

    // Called on the GUI thread with each full buffer; the data lives only during the call.
    std::function<void(const std::int16_t* data, int size)> OnBufferFull;
};

class TPlaybackDevice {
  public:
    virtual ~TPlaybackDevice() = default;
    virtual void Open(const TACMWaveFormat& format) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // A 0-byte write on the DirectSound route lets the output fill silence.
    virtual void Write(const std::int16_t* data, int size) = 0;
};

class TDeviceFactory {
  public:
    virtual ~TDeviceFactory() = default;
    virtual std::unique_ptr<TCaptureDevice> CreateCapture() = 0;
    virtual std::unique_ptr<TPlaybackDevice> CreateWaveOut() = 0;
    // An output that is open once made; raises on a device error.
    virtual std::unique_ptr<TPlaybackDevice> CreateDxOut(const TACMWaveFormat& format,
                                                         int blockBytes) = 0;

    // The low-delay output: the device pulls the voices from playout in short periods; open once
    // made. Raises on a device error; null where there is no such output.
    virtual std::unique_ptr<TPlaybackDevice> CreateLowDelayOut(TLowDelayPlayout& playout,
                                                               int rate) {
        return nullptr;
    }
    // The devices the user can choose from, by name (the system's default is not listed).
    virtual std::vector<std::string> InputDevices() { return {}; }
    virtual std::vector<std::string> OutputDevices() { return {}; }
    // Both lists at once: a sound system may be slow to ask, and this asks it once.
    struct TDeviceNames {
        std::vector<std::string> Inputs, Outputs;
    };
    virtual TDeviceNames DeviceNames() { return {InputDevices(), OutputDevices()}; }
    // The devices opened from the next open on; "" is the system's default.
    virtual void ChooseDevices(const std::string& input, const std::string& output) {}
    // A chosen device went away while in use and the default device took over: the text says
    // which. Called on the GUI thread.
    std::function<void(const std::string& text)> OnDeviceFallback;
};

}  // namespace orvane::ui
