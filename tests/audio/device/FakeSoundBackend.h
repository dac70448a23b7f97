#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/device/SoundBackend.h"

namespace orvane {

// A sound system without sound: devices are a list, and the owner of the fake drives each
// open stream by hand (records samples into a capture stream, lets a playback stream play,
// makes a device go away). For tests.
class TFakeSoundBackend : public TSoundBackend {
  public:
    struct TDevice {
        std::string Name;
        TSoundDirection Direction = TSoundDirection::Capture;
        int DefaultRate = 8000;
        bool IsDefault = false;
        // Rates it opens at; empty means any.
        std::vector<int> Rates;
        // Returned by the next opens (starts) instead of opening (starting), when set.
        TDeviceError OpenError;
        TDeviceError StartError;
        // What the user is shown; empty: the name.
        std::string Description = {};
    };

    class TStream : public TSoundStream {
      public:
        TStream(TFakeSoundBackend& backend, TSoundDirection direction, std::string device, int rate,
                TDeviceError startError, TStreamCallback& callback);
        ~TStream() override;
        TDeviceError Start() override;

        TSoundDirection Direction() const { return direction_; }
        const std::string& DeviceName() const { return device_; }
        int Rate() const { return rate_; }
        bool Started() const { return started_; }
        // Seconds the stream asked to be handed at a time (0: the back end's choice).
        double Period() const { return callback_.Period(); }
        // The device recorded these samples (capture); after each chunk the stream is asked
        // how long it could wait for more, as a back end does (Holds).
        void Record(const std::vector<std::int16_t>& samples, std::size_t chunk = 0);
        std::vector<double> Holds;
        // The device plays `frames` samples and returns them (playback).
        std::vector<std::int16_t> Play(std::size_t frames, std::size_t chunk = 0);
        // The device goes away.
        void Fail();
        // Samples recorded or played so far; each chunk's time is the backend's Origin plus
        // this position at the stream's rate, plus Latency for playback (when it is heard).
        std::size_t Position() const { return position_; }
        TSoundClock::duration Latency{};

      private:
        TFakeSoundBackend& backend_;
        TSoundDirection direction_;
        std::string device_;
        int rate_;
        TDeviceError startError_;
        bool started_ = false;
        std::size_t position_ = 0;
        TStreamCallback& callback_;
        TSoundClock::time_point Time() const;
    };

    explicit TFakeSoundBackend(std::vector<TDevice> devices);
    // Where every stream's clock starts: position 0 of a capture and of a playback stream are
    // the same moment.
    TSoundClock::time_point Origin = TSoundClock::time_point{} + std::chrono::hours(1);
    // A default capture and a default playback device, both at any rate.
    TFakeSoundBackend();

    std::vector<TSoundDeviceInfo> ListDevices() override;
    TDeviceError Open(TSoundDirection direction, const std::string& device, int rate,
                      TStreamCallback& callback, std::unique_ptr<TSoundStream>& stream) override;
    TDeviceError DeviceRate(TSoundDirection direction, const std::string& device,
                            int& rate) override;
    // Answers at once unless made to wait like a sound server (SetWaits).
    bool MayWait() const noexcept override { return waits_; }

    // A sound system that may wait: its owner calls it from a thread of its own. While held,
    // listings and opens wait until Release, as on a sound server that is stopped.
    void SetWaits(bool on) { waits_ = on; }
    void Hold();
    void Release();
    // How many calls wait at the gate now.
    int Waiting();

    TDevice* Device(TSoundDirection direction, const std::string& name = {});
    // Devices plugged in or out; open streams stay as they are.
    void SetDevices(std::vector<TDevice> devices) { devices_ = std::move(devices); }
    // How often the device list was asked for.
    int ListCount() const { return lists_; }
    // The open stream in this direction that was opened last, or null.
    TStream* Stream(TSoundDirection direction);
    int OpenCount() const { return opens_; }
    std::size_t StreamCount() const { return streams_.size(); }

  private:
    std::vector<TDevice> devices_;
    std::vector<TStream*> streams_;
    int opens_ = 0;
    int lists_ = 0;
    void Gate();
    bool waits_ = false;
    std::mutex gateLock_;
    std::condition_variable gateOpen_;
    bool held_ = false;  // under gateLock_
    int waiting_ = 0;    // under gateLock_
};

}  // namespace orvane
