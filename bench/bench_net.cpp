// Costs on the voice path of the network session.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SpeechPayload.h"
#include "net/Protocol.h"
#include "net/TcpClient.h"
#include "net/UDPBuffer.h"
#include "net/UDPPacket.h"

using namespace orvane;

namespace {

// Measures three costs on the voice path of the network session: checking one datagram, adding and
// pulling one packet through a buffer, and producing one played frame with N speakers. Each test
// packet is built by Datagram under the same session id kSid, and the playback case feeds the
// session's voice buffers before each timed GetPlayback.
constexpr std::uint16_t kSid = 0x1111;

using bench::SpeechPayload;

// Sizes the buffer as the payload plus 16 bytes before BuildVoiceDatagram fills it; a 144-byte
// payload gives 160 bytes, which is the 160 in BM_IsValidPacket160.
std::vector<std::uint8_t> Datagram(PlayerId player, std::uint32_t seq,
                                   const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> d(payload.size() + 16);
    proto::BuildVoiceDatagram(d.data(), kSid, player, seq, payload.data(), payload.size());
    return d;
}

void BM_IsValidPacket160(benchmark::State& state) {
    const auto d = Datagram(3, 1, std::vector<std::uint8_t>(144, 0x5A));
    TUDPPacket p(kSid);
    for (auto _ : state) {
        std::memcpy(p.Data(), d.data(), d.size());  // validation zeroes the checksum field
        p.SetSize(d.size());
        benchmark::DoNotOptimize(IsValidPacket(p));
    }
}
BENCHMARK(BM_IsValidPacket160);

void BM_AddPullPacket(benchmark::State& state) {
    const auto d = Datagram(3, 1, std::vector<std::uint8_t>(144, 0x5A));
    TUDPBuffer buffer(16, 3, 3);
    std::uint32_t seq = 1;
    for (auto _ : state) {
        auto p = std::make_unique<TUDPPacket>(kSid, d.data(), d.size());
        // Writes the running counter seq at byte offset 8 of each copy, so no two added packets
        // carry the same value there.
        proto::Put32(p->Data() + 8, seq++);
        buffer.AddPacket(std::move(p));
        benchmark::DoNotOptimize(buffer.PullPacket());
    }
}
BENCHMARK(BM_AddPullPacket);

// One played frame with a datagram due from each of N speakers: pull, decode, mix.
void BM_GetPlayback(benchmark::State& state) {
    const int speakers = static_cast<int>(state.range(0));
    const auto payload = SpeechPayload();
    TTcpClient session("me", "127.0.0.1", "", 8765, nullptr);
    session.AttachConnected(kSid, 1);
    // Speaker ids start at 2, the same ids deliver() puts in its datagrams.
    for (int p = 0; p < speakers; ++p) session.OpenVoiceChannel(static_cast<PlayerId>(p + 2));
    std::uint32_t seq = 1;
    auto deliver = [&] {
        for (int p = 0; p < speakers; ++p) {
            auto d = Datagram(static_cast<PlayerId>(p + 2), seq, payload);
            session.VoiceBuffers().Deliver(std::make_unique<TUDPPacket>(kSid, d.data(), d.size()));
        }
        ++seq;
    };
    const std::int16_t* buf;
    int bytes;
    TPlayerSet talking;
    for (int i = 0; i < 3; ++i) {  // through the pre-buffering
        deliver();
        session.GetPlayback(buf, bytes, talking);
    }
    for (auto _ : state) {
        // Delivery is left out of the timing, so each measured iteration is GetPlayback alone.
        state.PauseTiming();
        deliver();
        state.ResumeTiming();
        session.GetPlayback(buf, bytes, talking);
        if (talking.Count() != speakers) state.SkipWithError("not every speaker was mixed");
        benchmark::DoNotOptimize(buf);
    }
}
// Runs the one-speaker and 32-speaker cases, reported in milliseconds.
BENCHMARK(BM_GetPlayback)->Arg(1)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
