// Voice and handshake datagrams: checksum, validation order, handshake rules, sending.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/Protocol.h"
#include "net/Socket.h"
#include "net/UDPPacket.h"
#include "net/UdpReader.h"
#include "net/VoiceBufferList.h"
#include "support/Until.h"

using namespace orvane;

namespace {

std::vector<std::string> g_reasons;
void Collect(const char* reason) { g_reasons.push_back(reason); }

struct TraceScope {
    TraceScope() {
        g_reasons.clear();
        SetPacketTrace(&Collect);
    }
    ~TraceScope() { SetPacketTrace(nullptr); }
};

std::vector<std::uint8_t> Voice(std::uint16_t sid, std::uint8_t player, std::uint32_t seq,
                                std::size_t payload = 144) {
    std::vector<std::uint8_t> pay(payload);
    for (std::size_t i = 0; i < payload; ++i) pay[i] = static_cast<std::uint8_t>(i * 7 + seq);
    std::vector<std::uint8_t> d(payload + 16);
    proto::BuildVoiceDatagram(d.data(), sid, player, seq, pay.data(), payload);
    return d;
}

std::vector<std::uint8_t> Hello(std::uint16_t sid, std::uint8_t flag, std::uint8_t counter) {
    std::vector<std::uint8_t> d(12);
    proto::BuildHandshake(d.data(), sid, flag, counter);
    return d;
}

TUDPPacketPtr Packet(std::uint16_t sid, const std::vector<std::uint8_t>& bytes) {
    auto p = std::make_unique<TUDPPacket>(sid);
    std::memcpy(p->Data(), bytes.data(), std::min(bytes.size(), p->Capacity()));
    p->SetSize(bytes.size());
    return p;
}

// A UDP "server" on loopback that the socket under test talks to.
struct TPeer {
    int fd;
    TSocketAddress addr;
    TPeer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        addr = TSocketAddress::Loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&addr.Storage), addr.Length);
        addr.Length = sizeof addr.Storage;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr.Storage), &addr.Length);
    }
    ~TPeer() { close(fd); }
    void SendTo(const TUdpSocket& socket, const std::vector<std::uint8_t>& bytes) const {
        TSocketAddress to = TSocketAddress::Loopback(socket.LocalPort());
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to.Storage),
               to.Length);
    }
    std::vector<std::uint8_t> Receive(int timeoutMs = 2000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return {};
        std::vector<std::uint8_t> b(2048);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return b;
    }
};

// A datagram reader on a socket that talks to a peer on loopback.
struct TReaderRig {
    TPeer server;
    TUdpSocket udp;
    TVoiceBufferList voice;
    std::atomic<std::uint16_t> sid;
    TUDPreader reader;
    // The reader only keeps the socket until it starts: the socket may open after it.
    explicit TReaderRig(std::uint16_t session) : sid(session), reader(udp, voice, sid) {
        udp.Open(server.addr);
    }
};

}  // namespace

TEST(CalcCRC, FollowsZlibWithTwoRulesOfItsOwn) {
    std::vector<std::uint8_t> block(65522);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 31);
    EXPECT_EQ(proto::CalcCRC(block.data(), 0), 0u);
    EXPECT_EQ(proto::CalcCRC("123456789", 9), 0xCBF43926u);  // the standard check value
    EXPECT_EQ(proto::CalcCRC(block.data(), 65521), crc32(0, block.data(), 65521));
    EXPECT_EQ(proto::CalcCRC(block.data(), 65522), 0xFFFFFFFFu);
    block[5] ^= 1;
    EXPECT_EQ(proto::CalcCRC(block.data(), 65522), 0xFFFFFFFFu);
}

TEST(IsValidPacket, RejectsInTheFixedOrder) {
    TraceScope trace;
    auto flipped = Voice(7, 3, 1);
    flipped[100] ^= 0x10;
    auto flag2 = Voice(7, 3, 1);
    flag2[6] = 2;  // invalid flag wins over the (now wrong) checksum
    auto lenMismatch = Voice(7, 3, 1);
    proto::Put16(lenMismatch.data() + 4, 150);
    auto shortVoice = Voice(7, 3, 1, 0);
    shortVoice.resize(14);
    proto::Put16(shortVoice.data() + 4, 14);
    std::vector<std::uint8_t> eleven(11, 0xBA);
    auto badMagic = Hello(7, 1, 1);
    badMagic[0] = 0xBB;
    badMagic[1] = 0xBB;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* reason;  // nullptr: accepted
    } cases[] = {
        {"voice", Voice(7, 3, 1), nullptr},
        {"handshake", Hello(7, 2, 1), nullptr},
        {"eleven bytes", eleven, "Got a to short packet"},
        {"bad magic", badMagic, "Invalid Magic number"},
        {"length field 150 of 160", lenMismatch, "Packet size does not match Hlength"},
        {"wrong session", Voice(8, 3, 1), "packet with wrong hPrivateSessionId"},
        {"wrong session handshake", Hello(8, 2, 1), "packet with wrong hPrivateSessionId"},
        {"flag 2", flag2, "packet with invalid hFlag"},
        {"voice of 14 bytes", shortVoice, "Got a to short packet"},
        {"flipped bit", flipped, "packet with invalid CRC"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_reasons.clear();
        auto p = Packet(7, c.bytes);
        EXPECT_EQ(IsValidPacket(*p), c.reason == nullptr);
        if (c.reason) {
            ASSERT_EQ(g_reasons.size(), 1u);
            EXPECT_EQ(g_reasons[0], c.reason);
        } else {
            EXPECT_TRUE(g_reasons.empty());
        }
    }
    // The checksum field is left zeroed, valid or not.
    auto p = Packet(7, Voice(7, 3, 1));
    ASSERT_TRUE(IsValidPacket(*p));
    EXPECT_EQ(p->hCrc(), 0u);
}

TEST(UdpReader, HandshakeRulesAndVoiceSending) {
    TReaderRig rig(0x4242);
    auto& [server, udp, voice, sid, reader] = rig;

    // Requests count 1..200 and then start again at 1.
    for (int i = 1; i <= 201; ++i) {
        reader.SendHello();
        auto d = server.Receive();
        ASSERT_EQ(d.size(), 12u);
        EXPECT_EQ(d[7], i <= 200 ? i : 1);
        if (i == 1) {
            EXPECT_EQ(d, Hello(0x4242, 1, 1));
        }
    }
    EXPECT_EQ(reader.HandshakeCounter(), 1);

    // A reply to an older request leaves the flag clear; the current one sets it.
    reader.SendHello();  // counter 2
    server.Receive();
    reader.HandleDatagram(Packet(0x4242, Hello(0x4242, 2, 1)));
    EXPECT_FALSE(reader.ReplySeen());
    reader.HandleDatagram(Packet(0x4242, Hello(0x4242, 3, 2)));  // flag 3: ignored
    EXPECT_FALSE(reader.ReplySeen());
    reader.HandleDatagram(Packet(0x4242, Hello(0x4242, 2, 2)));
    EXPECT_TRUE(reader.ReplySeen());

    // A request from the server is answered with flag 1 and its counter; nothing changes here.
    reader.HandleDatagram(Packet(0x4242, Hello(0x4242, 1, 77)));
    EXPECT_EQ(server.Receive(), Hello(0x4242, 1, 77));
    EXPECT_EQ(reader.HandshakeCounter(), 2);
    EXPECT_TRUE(reader.ReplySeen());

    // Voice: numbered from 1; an oversized payload is skipped without using a number.
    std::vector<std::uint8_t> pay(1009, 0x55);
    reader.SendVoiceDatagram(9, pay.data(), 144);
    reader.SendVoiceDatagram(9, pay.data(), 1009);
    reader.SendVoiceDatagram(9, pay.data(), 1008);
    auto first = server.Receive();
    auto second = server.Receive();
    EXPECT_TRUE(server.Receive(100).empty());
    ASSERT_EQ(first.size(), 160u);
    ASSERT_EQ(second.size(), 1024u);
    auto p1 = Packet(0x4242, first);
    auto p2 = Packet(0x4242, second);
    ASSERT_TRUE(IsValidPacket(*p1));
    ASSERT_TRUE(IsValidPacket(*p2));
    EXPECT_EQ(p1->hSequence(), 1u);
    EXPECT_EQ(p2->hSequence(), 2u);
    EXPECT_EQ(p1->hPlayerId(), 9);
    EXPECT_EQ(p1->hFlag(), 0);
}

TEST(UdpReader, DeliversOnlyWholeFramesOfKnownSpeakers) {
    TReaderRig rig(5);
    auto& [server, udp, voice, sid, reader] = rig;
    voice.Open(3);

    auto flag1 = Voice(5, 3, 2);
    flag1[6] = 1;
    proto::Put32(flag1.data() + 12, 0);
    proto::Put32(flag1.data() + 12, proto::CalcCRC(flag1.data(), flag1.size()));

    reader.HandleDatagram(Packet(5, Voice(5, 3, 1)));
    reader.HandleDatagram(Packet(5, flag1));                // valid, but dropped
    reader.HandleDatagram(Packet(5, Voice(5, 4, 3)));       // no buffer for player 4
    reader.HandleDatagram(Packet(5, Voice(5, 3, 4, 100)));  // not one encoded frame
    reader.HandleDatagram(Packet(5, Voice(5, 3, 5, 0)));    // header only
    EXPECT_EQ(voice.HeldBy(3), 1);
    EXPECT_EQ(voice.HeldBy(4), -1);
    EXPECT_EQ(reader.Dropped().Invalid, 2u);  // the two that are not one coded frame
}

// The running reader takes bursts in batches: none of a burst may be lost, also not past a
// datagram it cannot take, and it must stop promptly while it gathers.
TEST(UdpReader, RunningReaderFilesEveryDatagramOfABurst) {
    TReaderRig rig(6);
    auto& [server, udp, voice, sid, reader] = rig;
    for (std::uint8_t player = 1; player <= 8; ++player) voice.Open(player);
    reader.Start();
    auto send = [&](const std::vector<std::uint8_t>& d) { server.SendTo(udp, d); };
    const std::vector<std::uint8_t> oversized(1500, 1);
    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        for (std::uint8_t player = 1; player <= 8; ++player) {
            send(Voice(6, player, seq));
            if (player == 2) send(oversized);
        }
    }
    auto held = [&] {
        int sum = 0;
        for (std::uint8_t player = 1; player <= 8; ++player) sum += voice.HeldBy(player);
        return sum;
    };
    for (int i = 0; i < 200 && held() < 24; ++i) usleep(10000);
    EXPECT_EQ(held(), 24);
    // Stops from within a gathering pause as well as from a blocked receive.
    send(Voice(6, 1, 4));
    reader.Terminate();
    reader.WaitFor();
}

// Junk from the server's host, at a rate an attacker easily reaches: oversize datagrams from the
// server's own address and port and from another port, the server's voice forged from another
// port, datagrams that fail validation. None of it may cost the reader time it needs for the
// talkers: every frame of theirs is filed, none of the junk is.
TEST(UdpReader, JunkFromTheServersHostNeverHoldsUpTheTalkers) {
    TReaderRig rig(6);
    auto& [server, udp, voice, sid, reader] = rig;
    TPeer stranger;  // the server's host, another port
    for (std::uint8_t player = 1; player <= 9; ++player) voice.Open(player);
    reader.Start();
    const std::vector<std::uint8_t> oversized(1500, 0xBA);
    constexpr std::uint32_t Rounds = 12;
    for (std::uint32_t seq = 1; seq <= Rounds; ++seq) {
        for (std::uint8_t player = 1; player <= 8; ++player) {
            server.SendTo(udp, Voice(6, player, seq));
            server.SendTo(udp, oversized);
            stranger.SendTo(udp, oversized);
            stranger.SendTo(udp, Voice(6, 9, seq));
            auto broken = Voice(6, 9, seq);
            if (player % 2) {
                broken[20] ^= 1;  // checksum
            } else {
                broken.resize(100);  // shorter than its length field
            }
            server.SendTo(udp, broken);
        }
        // A round of talk: 8 frames and 32 junk datagrams every 40 ms (800 a second).
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    auto held = [&] {
        int sum = 0;
        for (std::uint8_t player = 1; player <= 8; ++player) sum += voice.HeldBy(player);
        return sum;
    };
    EXPECT_TRUE(
        orvane::test::Until([&] { return held() == 8 * int(Rounds); }, std::chrono::seconds(3)))
        << held() << " of " << 8 * Rounds << " frames filed";
    EXPECT_EQ(voice.HeldBy(9), 0) << "voice from another port was filed";
    const TDroppedDatagrams dropped = reader.Dropped();
    EXPECT_EQ(dropped.Oversize, 8 * Rounds);
    EXPECT_EQ(dropped.Stranger, 2 * 8 * Rounds);
    EXPECT_EQ(dropped.Invalid, 8 * Rounds);
}

// The server is its address and its UDP port: a handshake from the same host but another port
// is neither answered nor taken as the reply to our request.
TEST(UdpReader, HandshakesFromAnotherPortAreIgnored) {
    TReaderRig rig(0x77);
    auto& [server, udp, voice, sid, reader] = rig;
    TPeer stranger;
    reader.Start();
    reader.SendHello();  // counter 1
    ASSERT_EQ(server.Receive(), Hello(0x77, 1, 1));
    stranger.SendTo(udp, Hello(0x77, 2, 1));   // the reply, forged
    stranger.SendTo(udp, Hello(0x77, 1, 50));  // a request, forged
    server.SendTo(udp, Hello(0x77, 1, 51));    // the server's own request, answered in turn
    EXPECT_EQ(server.Receive(), Hello(0x77, 1, 51)) << "a forged request was answered";
    EXPECT_TRUE(stranger.Receive(100).empty());
    EXPECT_FALSE(reader.ReplySeen());
    server.SendTo(udp, Hello(0x77, 2, 1));
    EXPECT_TRUE(reader.WaitReply(2000));
    EXPECT_EQ(reader.Dropped().Stranger, 2u);
}

// The socket takes whatever arrives and says what it was; only the peer's address and port
// make a datagram the peer's.
TEST(UdpSocket, TellsThePeersDatagramsFromOversizeAndStrangersAndInterruptWakes) {
    using TKind = TUdpReceipt::TKind;
    TPeer server, stranger;
    TUdpSocket udp;
    udp.Open(server.addr);
    server.SendTo(udp, std::vector<std::uint8_t>(1500, 1));
    stranger.SendTo(udp, std::vector<std::uint8_t>(20, 2));
    stranger.SendTo(udp, std::vector<std::uint8_t>(1500, 3));
    server.SendTo(udp, std::vector<std::uint8_t>(1024, 4));
    std::uint8_t buf[1024];
    const struct {
        TKind kind;
        std::size_t size;
    } expected[] = {{TKind::Oversize, 0},
                    {TKind::Stranger, 0},
                    {TKind::Stranger, 0},
                    {TKind::Datagram, 1024},
                    {TKind::None, 0}};
    for (const auto& e : expected) {
        const TUdpReceipt r = udp.Receive(buf, sizeof buf, e.kind == TKind::None ? 10 : 2000);
        EXPECT_EQ(r.Kind, e.kind);
        EXPECT_EQ(r.Size, e.size);
    }
    EXPECT_EQ(buf[1023], 4);
    udp.Interrupt();
    EXPECT_EQ(udp.Receive(buf, sizeof buf, 60000).Kind, TKind::None);
}
