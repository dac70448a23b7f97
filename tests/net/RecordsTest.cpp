// The record builders and parsers against bytes written out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "net/Records.h"

namespace orvane::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Records, StatisticsReplyFromKnownBytes) {
    Bytes f(73, 0);
    const Bytes header = {0xBA, 0xB0, 0x34, 0x12, 73, 0, 60, 0};
    std::copy(header.begin(), header.end(), f.begin());
    const Bytes fields = {
        0x40, 0xE2, 0x01, 0x00,  // connected 123456 ms
        0x00, 0x00, 0x20, 0x40,  // packet loss 2.5 (IEEE single)
        0xF8, 0xCE, 0x38, 0x00,  // idle 3723000 ms
        0x2A, 0x00,              // ping 42 ms
        0x40, 0x9C,              // port 40000
        8,    '1',  '0',  '.',  '1', '.', '2', '.', '3', 0, 0, 0, 0, 0, 0, 0,  // address
        1,    0,    0,    0,    2,   0,   0,   0,   3,   0, 0, 0, 4, 0, 0, 0,  // UDP counters
        0xFF, 0xFF, 0xFF, 0xFF, 0,   4,   0,   0,   7,   0, 0, 0, 9, 3, 0, 0,  // TCP counters
        9,                                                                     // PlayerId
    };
    ASSERT_EQ(fields.size(), 65u);
    std::copy(fields.begin(), fields.end(), f.begin() + 8);

    const TPlayerStatsReply r = ParseStatsReply(f.data());
    EXPECT_EQ(r.ConnectedMs, 123456u);
    EXPECT_FLOAT_EQ(r.PacketLoss, 2.5f);
    EXPECT_EQ(r.IdleMs, 3723000u);
    EXPECT_EQ(r.PingMs, 42);
    EXPECT_EQ(r.UdpPort, 40000);
    EXPECT_EQ(r.Address, "10.1.2.3");
    EXPECT_EQ(r.UdpPacketsSent, 1u);
    EXPECT_EQ(r.UdpBytesSent, 2u);
    EXPECT_EQ(r.UdpPacketsReceived, 3u);
    EXPECT_EQ(r.UdpBytesReceived, 4u);
    EXPECT_EQ(r.TcpPacketsSent, 0xFFFFFFFFu);
    EXPECT_EQ(r.TcpBytesSent, 1024u);
    EXPECT_EQ(r.TcpPacketsReceived, 7u);
    EXPECT_EQ(r.TcpBytesReceived, 777u);
    EXPECT_EQ(r.PlayerId, 9);

    // The builder writes the same bytes back.
    const auto built = BuildStatsReply(0x1234, r);
    EXPECT_EQ(Bytes(built.begin(), built.end()), f);

    // An address length byte above 15 reads 15 characters, never into the counters.
    f[24] = 200;
    EXPECT_EQ(ParseStatsReply(f.data()).Address.size(), 15u);
}

TEST(Records, LoginAndNegotiationLayouts) {
    const Bytes login = BuildLoginRequest({"ann", "pw", "1.2.0"});
    ASSERT_EQ(login.size(), 101u);
    EXPECT_EQ(Bytes(login.begin(), login.begin() + 8), (Bytes{0xBA, 0xB0, 0, 0, 101, 0, 1, 0}));
    EXPECT_EQ(Bytes(login.begin() + 8, login.begin() + 12), (Bytes{3, 'a', 'n', 'n'}));
    EXPECT_EQ(Bytes(login.begin() + 39, login.begin() + 42), (Bytes{2, 'p', 'w'}));
    EXPECT_EQ(login[70], 5);
    EXPECT_EQ(login[71], '1');
    const TLoginRequest back = ParseLoginRequest(login.data());
    EXPECT_EQ(back.Name, "ann");
    EXPECT_EQ(back.Password, "pw");
    EXPECT_EQ(back.Version, "1.2.0");

    EXPECT_EQ(BuildNegotiateRequest({1, 0}), (Bytes{0xBA, 0xB0, 0, 0, 10, 0, 2, 0, 1, 0}));

    const Bytes reply = BuildLoginReply({"Srv", {7, 1}});
    ASSERT_EQ(reply.size(), 8u + 32 + 1 + 2);
    EXPECT_EQ(reply[8], 3);
    EXPECT_EQ(reply[40], 2);
    TMemBuffer r(reply.data(), reply.size());
    const TLoginReply parsed = ParseLoginReply(r);
    EXPECT_EQ(parsed.ServerName, "Srv");
    EXPECT_EQ(parsed.Codecs, (Bytes{7, 1}));

    TNegotiateReply n;
    n.SessionId = 0x0102;
    n.OwnPlayer = 5;
    n.Rooms = {{1, "Lobby"}, {4, "Back"}};
    n.Players = {{5, 1, "me"}};
    const Bytes neg = BuildNegotiateReply(n);
    ASSERT_EQ(neg.size(), 12u + 2 * 32 + 33);
    EXPECT_EQ(Bytes(neg.begin(), neg.begin() + 12),
              (Bytes{0xBA, 0xB0, 0x02, 0x01, 109, 0, 2, 0, 2, 1, 5, 0}));
    EXPECT_EQ(neg[12 + 32], 4);      // the second room's id
    EXPECT_EQ(neg[12 + 64 + 1], 1);  // the player's room
    EXPECT_EQ(neg[12 + 64 + 2], 2);  // the player's name length
    TMemBuffer m(neg.data(), neg.size());
    const TNegotiateReply back2 = ParseNegotiateReply(m);
    EXPECT_EQ(back2.SessionId, 0x0102);
    EXPECT_EQ(back2.OwnPlayer, 5);
    ASSERT_EQ(back2.Rooms.size(), 2u);
    EXPECT_EQ(back2.Rooms[1].Name, "Back");
    ASSERT_EQ(back2.Players.size(), 1u);
    EXPECT_EQ(back2.Players[0].Name, "me");

    // A reply that promises more than it holds is a read error, not a read past the end.
    Bytes cut(neg.begin(), neg.end() - 10);
    TMemBuffer c(cut.data(), cut.size());
    EXPECT_THROW(ParseNegotiateReply(c), EReadError);
}

}  // namespace
}  // namespace orvane::proto
