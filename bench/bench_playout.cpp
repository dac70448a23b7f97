// Costs of the low-delay playout: 240 ms of audio with a frame due from each of N speakers,
// rendered in device periods of P samples (decode, per-speaker playout, mix). Compare with
// BM_GetPlayback in bench_net, the queued route's cost for the same 240 ms.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "SpeechPayload.h"
#include "audio/CelpCodec.h"
#include "audio/Playout.h"

using namespace orvane;

namespace {

using bench::SpeechPayload;

void BM_PlayoutFrameTime(benchmark::State& state) {
    const int speakers = static_cast<int>(state.range(0));
    const int period = static_cast<int>(state.range(1));
    const auto payload = SpeechPayload();
    TLowDelayPlayout playout(MakeCelpFrameDecoder);
    for (int p = 0; p < speakers; ++p) playout.Open(static_cast<PlayerId>(p + 2));
    std::vector<std::int16_t> out(static_cast<std::size_t>(period));
    std::uint32_t seq = 1;
    std::int64_t rendered = 0;  // samples
    auto frameTime = [&] {
        for (int p = 0; p < speakers; ++p)
            playout.Deliver(static_cast<PlayerId>(p + 2), seq, payload.data(), payload.size());
        ++seq;
        for (const std::int64_t end = rendered + 1920; rendered < end; rendered += period)
            playout.Render(out.data(), period);
    };
    for (int i = 0; i < 4; ++i) frameTime();
    for (auto _ : state) {
        frameTime();
        benchmark::DoNotOptimize(out.data());
    }
    if (playout.TakeTalking().Count() != speakers) state.SkipWithError("not every speaker heard");
}
BENCHMARK(BM_PlayoutFrameTime)
    ->Args({1, 240})
    ->Args({32, 80})
    ->Args({32, 240})
    ->Args({32, 320})
    ->Unit(benchmark::kMillisecond);

}  // namespace
