// The codec and the loopback echo, per 240 ms frame. Target: compressing plus decompressing one
// frame takes under 4.8 ms (2% of the frame) on one core.
//
// Every heap allocation is counted: operator new (the program's own code) and, underneath it
// and everything else, malloc/calloc/realloc, which libspeex uses directly. The counters
// new/iter and malloc/iter are the allocations one benchmarked call makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/LoopBackClient.h"
#include "audio/VoiceCodec.h"

namespace {
std::atomic<long> gNews{0};
std::atomic<long> gMallocs{0};
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

// operator new goes to the C library's allocator directly and counts as both kinds.
void* operator new(std::size_t n) {
    gNews.fetch_add(1, std::memory_order_relaxed);
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    gNews.fetch_add(1, std::memory_order_relaxed);
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }

namespace orvane {
namespace {

// Speech from the test fixture, from just beyond its first frame.
std::vector<std::int16_t> SpeechFrames() {
    std::string path = __FILE__;
    path = path.substr(0, path.rfind('/')) + "/../tests/fixtures/speech_8k.wav";
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("speech fixture missing: " + path);
    std::vector<char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The fixture is a plain 44-byte-header WAV of 8000 Hz 16-bit mono.
    std::vector<std::int16_t> s((d.size() - 44) / 2);
    std::memcpy(s.data(), d.data() + 44, s.size() * 2);
    if (s.size() < 4 * 1920) throw std::runtime_error("speech fixture too short: " + path);
    return {s.begin() + 1920, s.begin() + 4 * 1920};
}

struct TAllocCounter {
    long news = gNews.load(), mallocs = gMallocs.load();
    void Report(benchmark::State& state) const {
        const double n = static_cast<double>(state.iterations());
        state.counters["new/iter"] = static_cast<double>(gNews.load() - news) / n;
        state.counters["malloc/iter"] = static_cast<double>(gMallocs.load() - mallocs) / n;
    }
};

void BM_CompressFrame(benchmark::State& state) {
    const auto speech = SpeechFrames();
    const auto c = OpenVoiceCodec(DefaultVoiceCodecs(), TCodeDirection::Encode);
    std::uint8_t coded[TVoiceCodec::CodedBytes];
    int k = 0;
    TAllocCounter count;
    for (auto _ : state) {
        const auto* pcm = &speech[static_cast<std::size_t>(k) * 1920];
        benchmark::DoNotOptimize(c->Code(reinterpret_cast<const std::uint8_t*>(pcm), coded));
        k = (k + 1) % 3;
    }
    count.Report(state);
}
BENCHMARK(BM_CompressFrame);

void BM_DecompressFrame(benchmark::State& state) {
    const auto speech = SpeechFrames();
    const auto c = OpenVoiceCodec(DefaultVoiceCodecs(), TCodeDirection::Encode);
    const auto d = OpenVoiceCodec(DefaultVoiceCodecs(), TCodeDirection::Decode);
    std::uint8_t coded[3][TVoiceCodec::CodedBytes];
    for (int k = 0; k < 3; ++k)
        c->Code(reinterpret_cast<const std::uint8_t*>(&speech[static_cast<std::size_t>(k) * 1920]),
                coded[k]);
    std::int16_t pcm[TVoiceCodec::FrameSamples];
    int k = 0;
    TAllocCounter count;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->Code(coded[k], reinterpret_cast<std::uint8_t*>(pcm)));
        k = (k + 1) % 3;
    }
    count.Report(state);
}
BENCHMARK(BM_DecompressFrame);

void BM_LoopBackSendAndPlay(benchmark::State& state) {
    const auto speech = SpeechFrames();
    auto session = std::make_unique<TLoopBackClient>("Bench");
    session->Connect();
    int k = 0;
    const std::int16_t* buffer = nullptr;
    int bytes = 0;
    TPlayerSet talking;
    TAllocCounter count;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            session->SendVoice({&speech[static_cast<std::size_t>(k) * 1920], 1920, 0, true}));
        session->GetPlayback(buffer, bytes, talking);
        benchmark::DoNotOptimize(buffer);
        k = (k + 1) % 3;
    }
    count.Report(state);
}
BENCHMARK(BM_LoopBackSendAndPlay);

}  // namespace
}  // namespace orvane
