// Echo cancellation offline: the capture pipeline run on speech through a simulated room, with
// the device timing of a sound server. The far end (the speech fixture) is played by the
// speaker; the microphone picks it up after a delay and an attenuation, with a little reverb,
// plus near-end speech of its own (the fixture reversed, so that it does not correlate with
// the far end). The output device writes 100-150 ms ahead of what is heard, the capture side
// hands over its periods 20-40 ms after they were recorded, and both time stamps jitter by a
// few milliseconds: only the device times line the reference up.
//
// Phases: far end alone (the canceller settles, then echo return is measured), near end alone
// (a silent far end: the near end's level and correlation), double talk (the near end's level),
// far end alone again. Prints one line per canceller:
//   echo_offline [--delay-ms 60] [--gain-db -6] [--canceller speex|webrtc|off|all]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/CapturePipeline.h"
#include "audio/EchoCanceller.h"
#include "audio/EchoReference.h"
#include "audio/Speech.h"

#ifdef ORVANE_BENCH_WEBRTC
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

namespace orvane {
namespace {

using namespace std::chrono_literals;
constexpr int Rate = 8000;
double J = 2.0;  // the stamps' jitter, either way

#ifdef ORVANE_BENCH_WEBRTC
// The WebRTC audio processing module's echo canceller (AEC with delay estimation, as desktop
// sound servers use it), in 10 ms frames, fed the same lined-up reference.
class TWebRtcCanceller final : public TCaptureStage {
  public:
    TWebRtcCanceller() { Create(); }
    void Process(std::int16_t* block, const std::int16_t* reference) noexcept override {
        for (int half = 0; half < 2; ++half) {
            webrtc::AudioFrame far, near;
            Fill(far, reference + half * 80);
            Fill(near, block + half * 80);
            apm_->ProcessReverseStream(&far);
            apm_->set_stream_delay_ms(0);
            apm_->ProcessStream(&near);
            std::copy_n(near.data_, 80, block + half * 80);
        }
    }
    void Restart() noexcept override { Create(); }

  private:
    static void Fill(webrtc::AudioFrame& f, const std::int16_t* samples) {
        f.sample_rate_hz_ = Rate;
        f.num_channels_ = 1;
        f.samples_per_channel_ = 80;
        std::copy_n(samples, 80, f.data_);
    }
    void Create() {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        apm_.reset(webrtc::AudioProcessing::Create(config));
        apm_->echo_cancellation()->enable_drift_compensation(false);
        apm_->echo_cancellation()->set_suppression_level(
            webrtc::EchoCancellation::kHighSuppression);
        apm_->echo_cancellation()->Enable(true);
    }
    std::unique_ptr<webrtc::AudioProcessing> apm_;
};
#endif

struct TFigures {
    double EchoReturnDb = 0;      // far end alone, settled: microphone over output
    double EchoReturnLateDb = 0;  // far end alone again after double talk
    double NearAloneDb = 0;       // output over near end, far end silent
    double NearCorrelation = 0;
    double DoubleTalkDb = 0;  // output over near end during double talk
    double MsPerSecond = 0;   // processing time per second of sound
};

double Power(const std::vector<double>& x, std::size_t a, std::size_t b) {
    double e = 0;
    for (std::size_t i = a; i < b; ++i) e += x[i] * x[i];
    return e / static_cast<double>(b - a) + 1e-9;
}

TFigures Run(std::unique_ptr<TCaptureStage> canceller, bool cancel, int delayMs, double gainDb) {
    const auto speech = test::LoadSpeech();
    const std::size_t n = static_cast<std::size_t>(Rate) * 40;
    // Phases in seconds.
    const double farOnly = 12, nearOnly = 20, doubleTalk = 32;
    std::vector<double> far(n, 0), near(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / Rate;
        const bool farOn = t < farOnly || t >= nearOnly;
        const bool nearOn = t >= farOnly && t < doubleTalk;
        if (farOn) far[i] = speech[i % speech.size()];
        // The near end: the fixture reversed and started elsewhere, a little quieter.
        if (nearOn) near[i] = 0.7 * speech[speech.size() - 1 - (i + 12345) % speech.size()];
    }
    // The room: the direct path after delayMs at gainDb, two reflections, a little hiss.
    const double g = std::pow(10.0, gainDb / 20);
    const std::size_t d = static_cast<std::size_t>(delayMs) * Rate / 1000;
    std::vector<double> echo(n, 0), mic(n, 0);
    std::mt19937 rng(5);
    std::normal_distribution<double> hiss(0, 8);
    for (std::size_t i = 0; i < n; ++i) {
        double e = 0;
        if (i >= d) e += g * far[i - d];
        if (i >= d + 40) e += 0.3 * g * far[i - d - 40];
        if (i >= d + 150) e += 0.12 * g * far[i - d - 150];
        echo[i] = e;
        mic[i] = near[i] + e + hiss(rng);
    }

    TCapturePipeline pipeline(std::move(canceller), nullptr);
    TEchoReference reference;
    pipeline.SetEchoReference(&reference);
    pipeline.SetEchoCancel(cancel);
    pipeline.SetPushToTalk(true);  // the gate always open: voice activation off
    pipeline.SetKeyDown(true);
    pipeline.Reset();
    struct TOut final : TCapturedFrameSink {
        std::vector<double> Samples;
        void FrameDone(const TCapturedFrame& f) noexcept override {
            for (int i = 0; i < f.Count; ++i) Samples.push_back(f.Samples[i]);
        }
    } out;

    // Wall time steps of 20 ms. The output writes its period for heard time w + latency (which
    // wanders between 100 and 150 ms); the capture hands over what was recorded up to
    // w - 20..40 ms. Stamps jitter by +-2 ms.
    const auto t0 = TSoundClock::time_point{} + 1h;
    std::uniform_real_distribution<double> jitter(-J, J);
    std::size_t played = 0, captured = 0;
    std::vector<std::int16_t> buffer(4000);
    auto at = [&](double ms) {
        return t0 + std::chrono::duration_cast<TSoundClock::duration>(
                        std::chrono::duration<double, std::milli>(ms));
    };
    auto clip = [](double v) {
        return static_cast<std::int16_t>(std::clamp(std::lrint(v), -32768L, 32767L));
    };
    double processedMs = 0;
    for (double w = 0; captured < n; w += 20) {
        const double latency = 125 + 25 * std::sin(w / 3000);
        const std::size_t playUntil =
            std::min(n, static_cast<std::size_t>((w + latency) * Rate / 1000));
        while (played + 160 <= playUntil) {
            for (int i = 0; i < 160; ++i)
                buffer[static_cast<std::size_t>(i)] = clip(far[played + i]);
            reference.Played(buffer.data(), 160, at(1000.0 * played / Rate + jitter(rng)));
            played += 160;
        }
        const double captureDelay = 30 + 10 * std::sin(w / 1700);
        const double recordedUntil = w - captureDelay;
        if (recordedUntil <= 0) continue;
        const std::size_t until =
            std::min(n, static_cast<std::size_t>(recordedUntil * Rate / 1000));
        if (until <= captured) continue;
        const std::size_t count = std::min(until - captured, buffer.size());
        for (std::size_t i = 0; i < count; ++i) buffer[i] = clip(mic[captured + i]);
        const auto start = std::chrono::steady_clock::now();
        pipeline.Process(buffer.data(), count, at(1000.0 * captured / Rate + jitter(rng)), out);
        processedMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        captured += count;
    }
    // The pipeline's own delay (the residual suppressor's block) lines up by the best match.
    const auto& y = out.Samples;
    const std::size_t m = std::min(y.size(), n);
    int lag = 0;
    double best = -1;
    const std::size_t a = static_cast<std::size_t>(farOnly * Rate),
                      b = static_cast<std::size_t>(nearOnly * Rate);
    for (int l = 0; l <= 400; l += 1) {
        double xy = 0;
        for (std::size_t i = a; i + l < b && i + l < m; ++i) xy += near[i] * y[i + l];
        if (xy > best) best = xy, lag = l;
    }
    std::vector<double> aligned(n, 0);
    for (std::size_t i = 0; i + lag < m; ++i) aligned[i] = y[i + lag];

    auto sec = [](double s) { return static_cast<std::size_t>(s * Rate); };
    TFigures f;
    f.EchoReturnDb =
        10 * std::log10(Power(echo, sec(4), sec(farOnly)) / Power(aligned, sec(4), sec(farOnly)));
    f.EchoReturnLateDb = 10 * std::log10(Power(echo, sec(doubleTalk + 2), sec(39)) /
                                         Power(aligned, sec(doubleTalk + 2), sec(39)));
    f.NearAloneDb = 10 * std::log10(Power(aligned, sec(farOnly + 1), sec(nearOnly)) /
                                    Power(near, sec(farOnly + 1), sec(nearOnly)));
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = sec(farOnly + 1); i < sec(nearOnly); ++i)
        xy += near[i] * aligned[i], xx += near[i] * near[i], yy += aligned[i] * aligned[i];
    f.NearCorrelation = xy / std::sqrt(xx * yy + 1e-9);
    f.DoubleTalkDb = 10 * std::log10(Power(aligned, sec(nearOnly + 2), sec(doubleTalk)) /
                                     Power(near, sec(nearOnly + 2), sec(doubleTalk)));
    f.MsPerSecond = processedMs / 40;
    return f;
}

void Print(const char* name, const TFigures& f) {
    std::printf(
        "%-7s echo return %5.1f dB (after double talk %5.1f dB); near end alone %+5.1f dB, "
        "correlation %.2f; double talk %+5.1f dB; %.2f ms per second of sound\n",
        name, f.EchoReturnDb, f.EchoReturnLateDb, f.NearAloneDb, f.NearCorrelation, f.DoubleTalkDb,
        f.MsPerSecond);
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
    using namespace orvane;
    int delayMs = 60;
    double gainDb = -6;
    std::string which = "all";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--delay-ms")
            delayMs = std::atoi(argv[i + 1]);
        else if (a == "--gain-db")
            gainDb = std::atof(argv[i + 1]);
        else if (a == "--canceller")
            which = argv[i + 1];
        else if (a == "--jitter-ms")
            J = std::atof(argv[i + 1]);
    }
    std::printf("echo path %d ms at %.1f dB, output 100-150 ms ahead, capture 20-40 ms behind\n",
                delayMs, gainDb);
    if (which == "all" || which == "off") Print("off", Run(nullptr, false, delayMs, gainDb));
    if (which == "all" || which == "speex")
        Print("speex", Run(std::make_unique<TEchoCanceller>(), true, delayMs, gainDb));
#ifdef ORVANE_BENCH_WEBRTC
    if (which == "all" || which == "webrtc")
        Print("webrtc", Run(std::make_unique<TWebRtcCanceller>(), true, delayMs, gainDb));
#else
    if (which == "webrtc") std::printf("webrtc: not built (libwebrtc-audio-processing-dev)\n");
#endif
    return 0;
}
