// Many short sessions against the scripted server: connect, voice both ways, leave. Run under
// ThreadSanitizer this checks the threads, queues and receive buffers for races.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ScriptedServer.h"

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t Sid = 77;
constexpr PlayerId Own = 2;
constexpr int Rounds = 200;
constexpr int Frames = 4;

}  // namespace

TEST(Stress, ConnectTalkAndLeaveManyTimes) {
    TScriptedServer server;
    const Bytes payload(144, 0x3C);
    std::vector<std::int16_t> pcm(1920);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>((i % 40) * 400 - 8000);

    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        int heard = 0;
        Bytes leave;
        std::thread script([&] {
            if (server.Login(Sid, Own, {{1, "Lobby"}}, {{Own, 1, "me"}, {5, 1, "you"}}).empty())
                return;
            // The client talks first, so its receive buffers exist when player 5 answers.
            for (int i = 0; i < Frames; ++i)
                if (server.ReceiveDatagram(5000).size() == 160) ++heard;
            for (std::uint32_t s = 1; s <= Frames; ++s)
                server.SendDatagram(VoiceDatagram(Sid, 5, s, payload));
            leave = server.ReadFrame();
            server.Send(Frame(proto::cmdPlayerLeft, {Own}, Sid));
            server.CloseConnection();
        });
        TOwner owner(server.Port());
        owner.Session->Connect();
        ASSERT_EQ(owner.Session->State(), ssConnected);
        for (int i = 0; i < Frames; ++i)
            EXPECT_TRUE(owner.Session->SendVoice({pcm.data(), 1920, 0, true}));
        // Pull while the datagram reader files: until player 5 is heard.
        const std::int16_t* buf;
        int bytes;
        TPlayerSet talking;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            owner.Session->GetPlayback(buf, bytes, talking);
            if (talking.Contains(5)) break;
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(talking.Contains(5));
        owner.Session->Disconnect();
        EXPECT_EQ(owner.Session, nullptr);
        script.join();
        EXPECT_EQ(heard, Frames);
        EXPECT_EQ(leave, Frame(proto::cmdLeave, {}, Sid));
    }
}

TEST(Stress, DestroyWhileTheWriterWaits) {
    for (int round = 0; round < 20; ++round) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        auto s = std::make_unique<TTcpClient>("me", "127.0.0.1", "", 1, nullptr);
        s->AttachConnected(Sid, Own, fds[0]);
        if (round % 2) std::this_thread::sleep_for(1ms);  // let the writer reach its wait
        s.reset();                                        // closing the writer's queue wakes it
        close(fds[1]);
    }
}
