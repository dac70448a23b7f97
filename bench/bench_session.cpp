// Per-frame work of the session core. One frame is 240 ms of audio, so every figure here is a
// share of a 240 ms budget; the targets are under 240 us for a 32-player mix and under 10 us
// for one speaker's frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/CapturePipeline.h"
#include "audio/EchoReference.h"
#include "session/Client.h"
#include "session/Mix.h"
#include "session/VoiceGate.h"

namespace orvane {
namespace {

constexpr int kFrameSamples = 1920;  // 3840 bytes, 240 ms at 8000 Hz
constexpr int kMixSamples = 2000;

// A session with nothing behind it, to reach the voice controls.
class TBenchClient : public TClient {
  public:
    TBenchClient() {
        SampleRate = 8000;
        BitsPerSample = 16;
        FrameBytes = kFrameSamples * 2;
    }
    ~TBenchClient() override { BeginDestroy(); }
    void OpenVoiceChannels() override {}
    void OpenVoiceChannel(PlayerId) override {}
    void CloseVoiceChannel(PlayerId) override {}
    void CloseVoiceChannels() override {}
    bool SendVoice(const TCapturedFrame&) override { return false; }
    void GetPlayback(const std::int16_t*& b, int& n, TPlayerSet& t) override {
        b = nullptr;
        n = 0;
        t.Clear();
    }
    void ChangeRoom(RoomId) override {}
    void Connect() override {}
    void Disconnect() override {}
    void ProcessMessages() override {}
    void CreateRoom(const std::string&) override {}
    void DeleteRoom(RoomId) override {}
    void KickPlayer(PlayerId) override {}
    void ChangePassword(const std::string&) override {}
    void ChangeAdminPassword(const std::string&) override {}
    void AdminLogin(const std::string&) override {}
    void RequestPlayerStats(PlayerId) override {}
    void SaveServerRooms() override {}
};

// Speech-like content: a loud, varying waveform that clips now and then when amplified.
std::vector<std::int16_t> Voice(int n, int seed) {
    std::vector<std::int16_t> v(static_cast<std::size_t>(n));
    unsigned x = 12345u + static_cast<unsigned>(seed) * 7919u;
    for (auto& s : v) {
        x = x * 1103515245u + 12345u;
        s = static_cast<std::int16_t>(static_cast<int>(x >> 16) - 32768);
    }
    return v;
}

void BM_ScaleSamples(benchmark::State& state) {
    auto src = Voice(kFrameSamples, 1);
    std::vector<std::int16_t> dst(kFrameSamples);
    for (auto _ : state) {
        ScaleSamples(src.data(), dst.data(), kFrameSamples, 1.5f);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScaleSamples);

void BM_MeasureLevel(benchmark::State& state) {
    TVoiceGate gate;
    auto src = Voice(kFrameSamples, 2);
    for (auto _ : state) {
        gate.MeasureLevel(src.data(), kFrameSamples);
        benchmark::DoNotOptimize(gate.Level);
    }
}
BENCHMARK(BM_MeasureLevel);

// The level, the gate and the gain of one captured frame before it is coded.
void BM_VoiceGate(benchmark::State& state) {
    TVoiceGate gate;
    gate.Normalize = state.range(0) != 0;
    auto src = Voice(kFrameSamples, 3);
    std::vector<std::int16_t> encoderInput(kFrameSamples);
    for (auto _ : state) {
        bool sent = gate.Process(src.data(), kFrameSamples, false, false, encoderInput.data());
        benchmark::DoNotOptimize(sent);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_VoiceGate)->Arg(0)->Arg(1);

// The whole capture pipeline on one frame: 0 plain, 1 noise suppression, 2 echo cancellation,
// 3 both (the speaker playing the same sound as reference).
void BM_CapturePipelineFrame(benchmark::State& state) {
    TCapturePipeline pipeline;
    TEchoReference reference;
    pipeline.SetEchoReference(&reference);
    pipeline.SetDenoise(state.range(0) & 1);
    pipeline.SetEchoCancel(state.range(0) & 2);
    struct TNone final : TCapturedFrameSink {
        void FrameDone(const TCapturedFrame& f) noexcept override { benchmark::DoNotOptimize(f); }
    } sink;
    auto src = Voice(kFrameSamples, 4);
    auto t = TSoundClock::now();
    for (auto _ : state) {
        reference.Played(src.data(), src.size(), t);
        pipeline.Process(src.data(), src.size(), t, sink);
        t += std::chrono::milliseconds(240);
    }
}
BENCHMARK(BM_CapturePipelineFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// One played frame with 1 or 32 talking players, decoded frames of 1920 samples in a 2000-sample
// mix; the second argument 1 gives every player a volume of their own (70 %), 0 leaves them all
// at 100 %.
void BM_Mix(benchmark::State& state) {
    const int players = static_cast<int>(state.range(0));
    const float gain = state.range(1) ? 0.7f : 1.0f;
    std::vector<std::vector<std::int16_t>> frames;
    for (int p = 0; p < players; ++p) frames.push_back(Voice(kFrameSamples, 10 + p));
    TmixBuffer mix(kMixSamples);
    std::vector<std::int16_t> playback(8000);  // the session's 16000-byte playback buffer
    TPlayerSet talkers;
    for (auto _ : state) {
        mix.Clear();
        for (int p = 0; p < players; ++p)
            mix.AddFrame(frames[static_cast<std::size_t>(p)].data(), kFrameSamples,
                         static_cast<PlayerId>(p + 1), gain);
        mix.GetResult(playback.data(), talkers, 0.8f);
        benchmark::DoNotOptimize(playback.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Mix)->Args({1, 0})->Args({32, 0})->Args({32, 1});

}  // namespace
}  // namespace orvane
