// Noise suppression of one captured 240 ms frame (1920 samples at 8000 Hz). Target: under 2 ms
// per frame on one core, i.e. under 1 % of the frame's duration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/NoiseSuppressor.h"

namespace orvane {
namespace {

// Speech from the test fixture with steady pseudo-random noise added, 1 s of it, so that the
// suppressor works on a realistic mix of speech and noise blocks.
std::vector<std::int16_t> NoisySpeech() {
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../tests/fixtures/speech_8k.wav";
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("speech fixture missing: " + path);
    std::vector<char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The fixture is a plain 44-byte-header WAV of 8000 Hz 16-bit mono.
    std::vector<std::int16_t> s((d.size() - 44) / 2);
    std::memcpy(s.data(), d.data() + 44, s.size() * 2);
    if (s.size() < 5 * 1920) throw std::runtime_error("speech fixture too short: " + path);
    s.resize(5 * 1920);
    std::uint32_t state = 1;
    for (auto& v : s) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>(state >> 22) - 512;  // +-512: about -41 dBFS RMS
        v = static_cast<std::int16_t>(std::clamp(v + noise, -32768, 32767));
    }
    return s;
}

void BM_DenoiseFrame(benchmark::State& state) {
    const auto speech = NoisySpeech();
    TNoiseSuppressor suppressor;
    std::vector<std::int16_t> frame(1920);
    std::size_t k = 0;
    for (auto _ : state) {
        std::memcpy(frame.data(), &speech[k * 1920], 3840);
        suppressor.Process(frame.data(), 1920);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
        k = (k + 1) % 5;
    }
}
BENCHMARK(BM_DenoiseFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
