#pragma once

#include <chrono>
#include <string>

#include "audio/device/SoundBackend.h"

namespace orvane {

// The desktop's sound server (PulseAudio, or PipeWire serving the same protocol) through
// libpulse's asynchronous API. Every stream has a connection and a threaded main loop of its
// own, whose thread runs the stream's callback; a stream on the default device ("") follows the
// desktop's default as it changes, one on a named device fails when that device goes away so
// that its owner can fall back. Devices are listed by their stable names with the server's
// descriptions beside them; monitor sources are not microphones and are left out.
class TPulseBackend : public TSoundBackend {
  public:
    std::vector<TSoundDeviceInfo> ListDevices() override;
    TDeviceError Open(TSoundDirection direction, const std::string& device, int rate,
                      TStreamCallback& callback, std::unique_ptr<TSoundStream>& stream) override;
    TDeviceError DeviceRate(TSoundDirection direction, const std::string& device,
                            int& rate) override;
    const char* Name() const noexcept override { return "PulseAudio"; }

    // What a look at the sound server finds (it never starts one): a server that answers, one
    // that is there but does not answer within the limit (a stopped process), or none.
    enum class TPresence { Answers, Silent, Absent };
    static constexpr std::chrono::milliseconds ProbeLimit{1500};
    static TPresence Probe(std::chrono::milliseconds limit = ProbeLimit);

    // How long a connection or a stream may take to come up before the open gives up.
    static constexpr std::chrono::milliseconds ConnectLimit{3000};
    // Seconds the server buffers for a stream that takes whole blocks, and the seconds it asks
    // for or hands over at a time (half a 240 ms voice frame): few wake-ups, little added delay
    // against the frames' own.
    static constexpr double Latency = 0.24;
    static constexpr double DevicePeriod = 0.12;
    // A stream written just ahead of the device (ShortBuffer) without a period of its own.
    static constexpr double ShortLatency = 0.04;
    static constexpr double ShortPeriod = 0.01;

    // The buffer sizes, in bytes of 16-bit mono at `rate`, that a stream with `callback` asks
    // the server for: target length and request size for playback, fragment size for capture.
    struct TBufferSizes {
        std::uint32_t Target = 0;    // tlength (playback)
        std::uint32_t Request = 0;   // minreq (playback)
        std::uint32_t Fragment = 0;  // fragsize (capture)
    };
    static TBufferSizes BufferSizes(TSoundDirection direction, int rate,
                                    const TStreamCallback& callback);
};

}  // namespace orvane
