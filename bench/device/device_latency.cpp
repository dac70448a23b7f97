// Latency of capture and ring playback through a real sound server (a private PulseAudio
// daemon with FIFOs for microphone and speaker, reached through PortAudio):
//   capture: a frame's last sample written into the microphone FIFO -> the frame in
//            OnBufferFull, split at the moment our audio callback received that sample;
//   ring:    a TDxOut write -> its first sample out of the speaker FIFO, split at the moment
//            our audio callback handed that sample to the device.
// The part between our callback and OnBufferFull (or between Write and the callback) is what
// our code adds; the rest is the frame, the lead-in and the sound server.
//   build/bench/device_latency [FRAMES]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "audio/device/ACMIn.h"
#include "audio/device/DeviceError.h"
#include "audio/device/DeviceTestUtil.h"
#include "audio/device/DxOut.h"
#include "audio/device/OutputStream.h"
#include "audio/device/PulseServer.h"

using namespace orvane;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

// Notes the time of every callback and how many samples had passed by its end, and for
// playback the first non-zero sample handed to the device.
struct TCallbackLog {
    static constexpr std::size_t Max = 1 << 16;
    TClock::time_point Time[Max];
    std::uint64_t Total[Max];
    std::atomic<std::size_t> Count{0};
    std::uint64_t Samples = 0;
    std::atomic<bool> Armed{false};
    std::atomic<std::int64_t> FirstSoundNs{0};
    std::atomic<std::int64_t> MaxProcessNs{0};
};

class TTimingBackend : public TSoundBackend {
  public:
    explicit TTimingBackend(TSoundBackend& inner) : inner_(inner) {}
    TCallbackLog Capture, Playback;

    std::vector<TSoundDeviceInfo> ListDevices() override { return inner_.ListDevices(); }
    TDeviceError DeviceRate(TSoundDirection d, const std::string& n, int& r) override {
        return inner_.DeviceRate(d, n, r);
    }
    TDeviceError Open(TSoundDirection d, const std::string& n, int rate, TStreamCallback& cb,
                      std::unique_ptr<TSoundStream>& stream) override {
        wraps_.push_back(
            std::make_unique<TWrap>(cb, d == TSoundDirection::Capture ? Capture : Playback));
        return inner_.Open(d, n, rate, *wraps_.back(), stream);
    }

  private:
    struct TWrap : TStreamCallback {
        TWrap(TStreamCallback& inner, TCallbackLog& log) : inner(inner), log(log) {}
        void Process(const std::int16_t* in, std::int16_t* out, std::size_t frames,
                     TSoundClock::time_point time) noexcept override {
            const auto now = TClock::now();
            inner.Process(in, out, frames, time);
            const auto spent = TClock::now() - now;
            if (spent.count() > log.MaxProcessNs.load(std::memory_order_relaxed))
                log.MaxProcessNs.store(spent.count(), std::memory_order_relaxed);
            log.Samples += frames;
            const std::size_t i = log.Count.load(std::memory_order_relaxed);
            if (i < TCallbackLog::Max) {
                log.Time[i] = now;
                log.Total[i] = log.Samples;
                log.Count.store(i + 1, std::memory_order_release);
            }
            if (out && log.Armed.load(std::memory_order_acquire) &&
                std::any_of(out, out + frames, [](std::int16_t v) { return v != 0; })) {
                log.Armed.store(false, std::memory_order_relaxed);
                log.FirstSoundNs.store(now.time_since_epoch().count(), std::memory_order_release);
            }
        }
        void Failed() noexcept override { inner.Failed(); }
        TStreamCallback& inner;
        TCallbackLog& log;
    };
    TSoundBackend& inner_;
    std::vector<std::unique_ptr<TWrap>> wraps_;
};

double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Summary(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-44s median %7.2f ms  min %7.2f  max %7.2f  (n=%zu)\n", what, v[v.size() / 2],
                v.front(), v.back(), v.size());
}

std::vector<std::int16_t> Tone(std::size_t n) {
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::int16_t>(1000 + (i % 50) * 100);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20;
    test::TPulseServer pulse;
    static TTimingBackend timing(DefaultSoundBackend());

    // Capture.
    {
        test::TOwnerLoop loop;
        TACMIn in(loop.Notifier(), timing);
        in.SetBufferSize(3840);
        std::vector<TClock::time_point> delivered;
        in.OnBufferFull = [&](TACMIn&, const std::uint8_t*, std::int32_t) {
            delivered.push_back(TClock::now());
        };
        in.Open(test::Pcm8k());
        const auto audio = Tone(1920 * static_cast<std::size_t>(frames));
        std::vector<TClock::time_point> written;
        std::thread writer([&] { written = test::TMicWriter(pulse.Mic()).Write(audio); });
        const auto end = TClock::now() + std::chrono::milliseconds(240 * frames) + 5s;
        while (delivered.size() < static_cast<std::size_t>(frames) && TClock::now() < end) {
            loop.Wait(50ms);
            in.Pump();
        }
        writer.join();
        in.Close();
        std::vector<double> total, device, ours;
        const std::size_t calls = timing.Capture.Count.load();
        for (std::size_t k = 0; k < delivered.size(); ++k) {
            const std::uint64_t last = (k + 1) * 1920;  // samples up to the frame's end
            const std::size_t chunk = (last - 1) / 160;
            if (chunk >= written.size()) break;
            std::size_t c = 0;
            while (c < calls && timing.Capture.Total[c] < last) ++c;
            if (c == calls) break;
            total.push_back(Ms(delivered[k] - written[chunk]));
            device.push_back(Ms(timing.Capture.Time[c] - written[chunk]));
            ours.push_back(Ms(delivered[k] - timing.Capture.Time[c]));
        }
        std::printf("capture, %zu frames of 240 ms, %zu device callbacks\n", delivered.size(),
                    calls);
        Summary("  mic FIFO -> OnBufferFull (total)", total);
        Summary("  mic FIFO -> our audio callback (server)", device);
        Summary("  our audio callback -> OnBufferFull (ours)", ours);
        std::printf("  longest run of our capture callback: %.3f ms\n",
                    timing.Capture.MaxProcessNs.load() / 1e6);
    }

    // Ring playback: one block written every 240 ms after silence, so each write starts the
    // ring anew; the block's first sample is the first non-zero one.
    {
        test::TOwnerLoop loop;
        test::TSpeakerReader speaker(pulse.Speaker());
        TDxOut dx(8000, 3840);
        TOutputMixer mixer;
        mixer.Add(dx.Ring());
        std::unique_ptr<TOutputStream> output;
        if (TOutputStream::Open(timing, "", {true, 0.0}, mixer, loop.Notifier(), output)) {
            std::fprintf(stderr, "the speaker did not open\n");
            return 1;
        }
        const auto block = Tone(1920);
        std::vector<double> total, wait, server, inWrite;
        for (int k = 0; k < frames; ++k) {
            std::this_thread::sleep_for(200ms);
            const std::size_t before = speaker.Count();
            timing.Playback.Armed.store(true);
            const auto write = TClock::now();
            dx.Write(block.data(), 3840);
            inWrite.push_back(Ms(TClock::now() - write));
            std::this_thread::sleep_for(400ms);
            dx.Write(nullptr, 0);
            std::this_thread::sleep_for(300ms);
            dx.Write(nullptr, 0);
            const auto sound = speaker.Samples();
            std::size_t first = before;
            while (first < sound.size() && sound[first] == 0) ++first;
            const auto cb =
                TClock::time_point(TClock::duration(timing.Playback.FirstSoundNs.load()));
            if (first == sound.size() || timing.Playback.Armed.load()) continue;
            total.push_back(Ms(speaker.TimeOf(first) - write));
            wait.push_back(Ms(cb - write) - 48.0);
            server.push_back(Ms(speaker.TimeOf(first) - cb));
        }
        std::printf("ring playback, %zu blocks, lead-in 48 ms\n", total.size());
        Summary("  Write -> speaker FIFO (total)", total);
        Summary("  Write -> our callback hands it out, - 48 ms", wait);
        Summary("    of which inside Write (ours)", inWrite);
        Summary("  our callback -> speaker FIFO (server)", server);
        std::printf("  longest run of our playback callback: %.3f ms; device period %.1f ms\n",
                    timing.Playback.MaxProcessNs.load() / 1e6,
                    timing.Playback.Count.load() > 1
                        ? Ms(timing.Playback.Time[timing.Playback.Count.load() - 1] -
                             timing.Playback.Time[0]) /
                              static_cast<double>(timing.Playback.Count.load() - 1)
                        : 0.0);
    }
    return 0;
}
