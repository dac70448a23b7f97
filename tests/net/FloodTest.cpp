// A server that sends valid notifications as fast as it can while the owner is busy elsewhere:
// the session's memory stays bounded, at most one notice waits, and nothing is lost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "ScriptedServer.h"

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t Sid = 0x2222;
constexpr PlayerId Own = 3;

long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

TEST(Flood, ServerSendingAsFastAsItCanLeavesTheClientsMemoryBounded) {
    constexpr long Bound = 64L << 20;
    TScriptedServer server;
    std::atomic<bool> flooding{true};
    std::size_t sent = 0;
    Bytes stats = Frame(proto::cmdPlayerStats, Bytes(proto::StatsReplyLength - 8, 0), Sid);
    stats[8] = Own;
    std::thread script([&] {
        server.Login(Sid, Own, {{1, "Lobby"}, {2, "Side"}}, {{Own, 1, "me"}});
        Bytes chunk;
        for (int i = 0; i < 1000; ++i) chunk.insert(chunk.end(), stats.begin(), stats.end());
        sent = server.SendUntil(chunk, std::chrono::steady_clock::now() + 3s);
        flooding = false;
        server.Send(Frame(proto::cmdRoomCreated, Cat({Bytes{30}, Str30("After")}), Sid));
        server.ClientClosed(120000);
    });

    TOwner owner(server.Port());
    std::size_t received = 0;
    owner.Session->OnPlayerStats = [&](const TPlayerStatsReply&) { ++received; };
    owner.Session->Connect();
    ASSERT_EQ(owner.Session->State(), ssConnected);
    const long base = ResidentBytes();
    long peak = base;
    int notices = 0;
    while (flooding) {  // the owner is busy: nothing is handled
        peak = std::max(peak, ResidentBytes());
        notices = std::max(notices, owner.Posts());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(peak - base, Bound) << "resident memory grew by " << (peak - base) / 1024 << " KiB";
    EXPECT_EQ(notices, 1) << "one notice is enough to wake the owner";

    // Catching up: every frame is handled, in order, the last one last.
    EXPECT_TRUE(owner.PumpUntil([&] { return owner.Session->RoomCount() == 3; }, 120000));
    EXPECT_EQ(received, (sent + stats.size() - 1) / stats.size());  // the last one completed
    std::printf("sent %zu frames, peak growth %ld KiB\n", received, (peak - base) / 1024);
    owner.Free();
    script.join();
}
