// The server under attack: a client flooding requests, a sweep over session ids from another
// port of a player's address, a backlog of password checks, stale voice, hostile names.
// Real sockets where the fault lives in the event loop; the in-memory core where a clock is
// needed.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "TestClient.h"
#include "server/MemoryIo.h"
#include "server/Passwords.h"
#include "support/Until.h"

namespace orvane::server::test {
namespace {

using namespace orvane::proto;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string& Hash(const std::string& pw) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(pw);
    if (it == cache.end()) it = cache.emplace(pw, HashPassword(pw)).first;
    return it->second;
}

long Ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// How long one password check takes on this machine now, for deadlines that scale with it.
Clock::duration OneCheck() {
    auto t = Clock::now();
    VerifyPassword(Hash("right"), "wrong");
    return Clock::now() - t;
}

TEST(ServerAbuse, FlooderStallsNeitherNewLoginsNorOthersVoice) {
    TServerRunner server(TServerConfig{});
    TTestClient a(server.Port()), b(server.Port()), flooder(server.Port());
    a.Join("a");
    b.Join("b");
    flooder.Join("flooder");

    // The flooder writes statistics requests as fast as the socket takes them and reads
    // every reply, as an attacker who wants to stay connected would.
    std::atomic<bool> stop{false};
    std::atomic<long> replies{0};
    Bytes batch;
    for (int i = 0; i < 2000; ++i) {
        Bytes f = flooder.Frame(cmdPlayerStats, Bytes{flooder.info.Player});
        batch.insert(batch.end(), f.begin(), f.end());
    }
    const int fd = flooder.TcpFd();
    std::thread writer([&] {
        std::size_t at = 0;
        while (!stop) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = send(fd, batch.data() + at, batch.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) at = (at + static_cast<std::size_t>(n)) % batch.size();
        }
    });
    std::thread reader([&] {
        Bytes buf;
        std::uint8_t chunk[65536];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) break;
            buf.insert(buf.end(), chunk, chunk + n);
            std::size_t at = 0;
            while (buf.size() - at >= 8 && buf.size() - at >= Get16(buf.data() + at + 4)) {
                if (static_cast<std::int16_t>(Get16(buf.data() + at + 6)) == cmdPlayerStats)
                    ++replies;
                at += std::max<std::size_t>(Get16(buf.data() + at + 4), 8);
            }
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
        }
    });
    // Ended on every way out of the test, failures included.
    struct TStop {
        std::atomic<bool>& Stop;
        std::thread &A, &B;
        ~TStop() {
            Stop = true;
            A.join();
            B.join();
        }
    } flood{stop, writer, reader};
    const auto floodStart = Clock::now();
    // The flood is under way once the server has served the flooder's whole burst.
    ASSERT_TRUE(
        orvane::test::Until([&] { return replies.load() >= TServerConfig{}.RequestBurst; }, 10s))
        << replies.load() << " replies";

    // A new player gets in within a second.
    TTestClient late(server.Port());
    auto t = Clock::now();
    late.SendLogin("late", "");
    Bytes reply = late.ReadFrame(10000);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(Code(reply), cmdLogin);
    late.SendNegotiate();
    EXPECT_EQ(Code(late.ReadFrame(10000)), cmdNegotiate);
    EXPECT_LT(Ms(Clock::now() - t), 1000) << "login during the flood";

    // Voice between two other players keeps flowing, both ways.
    int heard = 0;
    for (std::uint32_t seq = 1; seq <= 10; ++seq) {
        a.SendUdp(a.Voice(seq));
        auto got = b.RecvVoice(3000);
        if (got && (*got)[7] == a.info.Player) ++heard;
        b.SendUdp(b.Voice(seq));
        got = a.RecvVoice(3000);
        if (got && (*got)[7] == b.info.Player) ++heard;
    }
    EXPECT_EQ(heard, 20);

    stop = true;
    // The flooder was served at its request rate, not at the rate it asked.
    const TServerConfig defaults;
    const double seconds = double(Ms(Clock::now() - floodStart)) / 1000.0;
    EXPECT_GT(replies.load(), 0);
    EXPECT_LE(replies.load(),
              long(defaults.RequestBurst + defaults.RequestsPerSecond * seconds) + 5);
}

TEST(ServerAbuse, SessionIdSweepFromAnotherPortNeitherReceivesNorRedirectsVoice) {
    TServerRunner server(TServerConfig{});
    TTestClient a(server.Port()), b(server.Port());
    a.Join("a");
    b.Join("b");

    // Someone else on the same host, on its own UDP port.
    int attacker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = TTestClient::Addr(0);
    ASSERT_EQ(bind(attacker, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to = TTestClient::Addr(static_cast<std::uint16_t>(server.Port() + 1));
    auto send = [&](const Bytes& d) {
        sendto(attacker, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    for (std::uint32_t sid = 0; sid <= 0xFFFF; ++sid) {
        Bytes h(HandshakeSize);
        BuildHandshake(h.data(), static_cast<std::uint16_t>(sid), HandshakeRequest, 1);
        send(h);
        if (sid % 256 == 0) std::this_thread::sleep_for(1ms);  // let the server keep up
    }
    // Even with a's session id right, the attacker cannot bind a's endpoint or speak as a.
    send(a.HandshakeDatagram(1, 7));
    send(a.Voice(99));
    // The server has handled what the attacker sent once its counters hold still.
    std::uint64_t counted = ~std::uint64_t{0};
    orvane::test::Until(
        [&] {
            const std::uint64_t now =
                server.Drops().Ignored.load() + server.Drops().UnknownSession.load();
            const bool still = now == counted;
            counted = now;
            return still;
        },
        10s, [] { std::this_thread::sleep_for(50ms); });

    for (std::uint32_t seq = 1; seq <= 3; ++seq) {
        a.SendUdp(a.Voice(seq));
        auto atB = b.RecvVoice(3000);
        ASSERT_TRUE(atB);
        EXPECT_EQ((*atB)[7], a.info.Player);
        EXPECT_EQ(Get32(atB->data() + 8), seq) << "nothing the attacker sent was forwarded";
        b.SendUdp(b.Voice(seq));
        auto atA = a.RecvVoice(3000);
        ASSERT_TRUE(atA) << "a's voice endpoint stayed where it was";
        EXPECT_EQ((*atA)[7], b.info.Player);
    }
    pollfd p{attacker, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "the attacker received something";
    EXPECT_GT(server.Drops().Ignored.load(), 0u) << "the sweeping address is ignored";
    close(attacker);
}

TEST(ServerAbuse, RightPasswordGetsInRightAfterABurstOfWrongOnes) {
    TServerConfig cfg;
    cfg.PasswordHash = Hash("right");
    TServerRunner server(cfg);
    for (int i = 0; i < 200; ++i) {
        TTestClient x(server.Port());
        x.SendLogin("x" + std::to_string(i), "wrong");
    }  // each closes at once
    const auto limit = std::max<Clock::duration>(1s, 4 * OneCheck());
    TTestClient good(server.Port());
    auto t = Clock::now();
    good.SendLogin("good", "right");
    Bytes reply = good.ReadFrame(15000);
    auto took = Clock::now() - t;
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(Code(reply), cmdLogin);
    EXPECT_LT(took, limit) << Ms(took) << " ms";
}

TEST(ServerAbuse, LoginsBeyondThePendingChecksAreClosedAtOnce) {
    TServerConfig cfg;
    cfg.PasswordHash = Hash("right");
    cfg.MaxPendingChecksPerAddress = 1;
    TServerRunner server(cfg);
    TTestClient first(server.Port()), second(server.Port());
    first.SendLogin("first", "wrong");
    second.SendLogin("second", "wrong");
    // One is checked and refused with its code; the other is closed without a check.
    Bytes r1 = first.ReadFrame(), r2 = second.ReadFrame();
    ASSERT_NE(r1.empty(), r2.empty());
    EXPECT_EQ(Code(r1.empty() ? r2 : r1), -2);
}

// The kernel stamps datagrams with the wall clock; a wall clock stepped while the test sleeps
// (a virtual machine catching up after a pause) would make the age meaningless, so such a
// run is repeated.
struct TStaleRun {
    std::uint64_t Stale = 0, Unknown = 0;
    bool ClockStepped = false;
};

// The kernel turns receive timestamps on for everybody a moment after the first socket asks
// for them (deferred work); a datagram that arrives before that is stamped when it is read,
// as if fresh. A running server asked long ago; the test waits until stamps are really taken
// and keeps its own asking socket open meanwhile.
class TTimestampProbe {
  public:
    TTimestampProbe() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~TTimestampProbe() { close(fd_); }

    // True once a datagram that waited 20 ms carries a stamp at least 15 ms old.
    bool WaitUntilStamped() {
        for (auto end = Clock::now() + 5s; Clock::now() < end;) {
            char byte = 0;
            send(fd_, &byte, 1, 0);
            std::this_thread::sleep_for(20ms);
            char control[CMSG_SPACE(sizeof(timespec))];
            iovec iov{&byte, 1};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            if (recvmsg(fd_, &m, 0) != 1) continue;
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                const auto stamped =
                    std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
                if (now - stamped >= 15ms) return true;
            }
        }
        return false;
    }

  private:
    int fd_ = -1;
};

TStaleRun RunStaleDatagrams() {
    TServerConfig cfg;
    cfg.Port = 0;
    TServer::TOptions o;
    o.BindAddress = "127.0.0.1";
    o.Quiet = true;
    TServer server(cfg, {}, o);
    server.Bind();
    // The loop is not running yet: these wait in the receive buffer, as under overload.
    TTestClient c(server.TcpPort());
    const auto wall0 = std::chrono::system_clock::now();
    const auto mono0 = Clock::now();
    for (int i = 0; i < 3; ++i) c.SendUdp(c.Voice(static_cast<std::uint32_t>(i)));
    std::this_thread::sleep_for(700ms);  // they age past the 0.5 s limit: the time under test
    c.SendUdp(c.Voice(9));               // fresh, but for no session: refused as unknown
    std::thread loop([&] { server.Run(); });
    orvane::test::Until([&] { return server.Drops().UnknownSession > 0; }, 10s);
    server.Stop();
    loop.join();
    const auto drift = (std::chrono::system_clock::now() - wall0) - (Clock::now() - mono0);
    TStaleRun r;
    r.Stale = server.Drops().Stale.load();
    r.Unknown = server.Drops().UnknownSession.load();
    r.ClockStepped = drift > 100ms || drift < -100ms;
    return r;
}

TEST(ServerAbuse, StaleDatagramsAreDroppedNotForwarded) {
    TTimestampProbe probe;
    ASSERT_TRUE(probe.WaitUntilStamped()) << "the kernel never stamped a datagram on arrival";
    TStaleRun r = RunStaleDatagrams();
    for (int attempt = 1; attempt < 3 && r.ClockStepped; ++attempt) r = RunStaleDatagrams();
    ASSERT_FALSE(r.ClockStepped) << "the wall clock kept stepping during the test";
    EXPECT_EQ(r.Stale, 3u);
    EXPECT_EQ(r.Unknown, 1u);
}

// --- The protocol core on a clock the test moves ---

class CoreTest : public ::testing::Test {
  protected:
    static constexpr std::uint32_t Host = 0x7F000001;

    void Start(TServerConfig cfg) {
        core = std::make_unique<TServerCore>(io, cfg, std::vector<TRoomEntry>{});
    }

    static Bytes Frame(std::uint16_t sid, std::int16_t cmd, std::size_t len) {
        Bytes f(len);
        PutFrameHeader(f.data(), sid, len, cmd);
        return f;
    }
    void Send(ConnId id, const Bytes& f) { core->OnTcpData(id, f.data(), f.size()); }
    // Codes of the frames sent to a connection since the last call.
    std::vector<int> Codes(ConnId id) {
        std::vector<int> codes;
        auto& out = io.tcp[id];
        for (std::size_t at = 0; at + 8 <= out.size();
             at += std::max<std::size_t>(Get16(&out[at + 4]), 8))
            codes.push_back(static_cast<std::int16_t>(Get16(&out[at + 6])));
        out.clear();
        return codes;
    }
    // Login and negotiation from 127.0.0.1 without a server password.
    std::pair<std::uint16_t, PlayerId> Join(ConnId id, const std::string& name) {
        core->OnTcpAccepted(id, {Host, static_cast<std::uint16_t>(40000 + id)});
        Bytes login = Frame(0, cmdLogin, LoginLength);
        PutString30(login.data() + 8, name);
        PutString30(login.data() + 70, "1.2.0");
        Send(id, login);
        Bytes neg = Frame(0, cmdNegotiate, NegotiateLength);
        neg[8] = CodecCelp;
        io.tcp[id].clear();
        Send(id, neg);
        const auto& r = io.tcp[id];
        EXPECT_GE(r.size(), 12u);
        std::pair<std::uint16_t, PlayerId> joined{Get16(r.data() + 2), r[10]};
        io.tcp[id].clear();
        return joined;
    }
    Bytes Handshake(std::uint16_t sid) {
        Bytes h(HandshakeSize);
        BuildHandshake(h.data(), sid, HandshakeRequest, 1);
        return h;
    }
    void Datagram(std::uint16_t port, const Bytes& d) {
        core->OnDatagram({Host, port}, d.data(), d.size());
    }
    // Ports the core sent datagrams to since the last call.
    std::vector<std::uint16_t> SentTo() {
        std::vector<std::uint16_t> ports;
        for (auto& d : io.udp) ports.push_back(d.To.Port);
        io.udp.clear();
        return ports;
    }

    TMemoryIo io;
    std::unique_ptr<TServerCore> core;
};

TEST_F(CoreTest, VoiceEndpointMovesOnlyAfterTheBoundOneFellSilent) {
    Start({});
    auto [sid, player] = Join(1, "a");
    auto [sidB, playerB] = Join(2, "b");
    Bytes voice(16 + 144);
    const Bytes payload(144, 1);
    BuildVoiceDatagram(voice.data(), sid, player, 1, payload.data(), payload.size());

    Datagram(5001, voice);  // voice before any handshake binds nothing
    EXPECT_TRUE(SentTo().empty());
    Datagram(5000, Handshake(sid));  // the first handshake binds: reply and a ping
    EXPECT_EQ(SentTo(), (std::vector<std::uint16_t>{5000, 5000}));
    Datagram(6000, Handshake(sidB));
    SentTo();

    Datagram(5001, Handshake(sid));  // another port while 5000 is alive: refused
    Datagram(5001, voice);
    EXPECT_TRUE(SentTo().empty());
    io.now += core->RebindSilenceMs() / 2;
    Datagram(5000, Handshake(sid));
    EXPECT_EQ(SentTo(), (std::vector<std::uint16_t>{5000}));

    // Silent for longer than the keepalives allow: a NAT has rebound it, and it may move.
    io.now += core->RebindSilenceMs() + 1;
    Datagram(6000, Handshake(sidB));
    SentTo();
    Datagram(5001, voice);
    auto sent = SentTo();
    EXPECT_NE(std::find(sent.begin(), sent.end(), 6000), sent.end()) << "forwarded to b";
    EXPECT_NE(std::find(sent.begin(), sent.end(), 5001), sent.end()) << "pinged at the new port";
    Datagram(5000, Handshake(sid));
    EXPECT_TRUE(SentTo().empty()) << "the old port is not taken back while the new one lives";
}

TEST_F(CoreTest, RequestsBeyondTheBucketWaitAndReadingPauses) {
    TServerConfig cfg;
    cfg.RequestsPerSecond = 10;
    cfg.RequestBurst = 5;
    Start(cfg);
    auto [sid, player] = Join(1, "a");  // two frames of the burst
    Bytes many;
    for (int i = 0; i < 10; ++i) {
        Bytes f = Frame(sid, cmdPlayerStats, 9);
        f[8] = player;
        many.insert(many.end(), f.begin(), f.end());
    }
    Send(1, many);
    EXPECT_EQ(Codes(1).size(), 3u);
    EXPECT_TRUE(io.paused.count(1));
    io.now += 300;  // three more tokens
    core->OnTimer();
    EXPECT_EQ(Codes(1).size(), 3u);
    EXPECT_TRUE(io.paused.count(1));
    io.now += 1000;
    core->OnTimer();
    EXPECT_EQ(Codes(1).size(), 4u);
    EXPECT_FALSE(io.paused.count(1)) << "all handled: read again";
}

TEST_F(CoreTest, WrongAdminPasswordsAreLoggedAndSlowTheConnectionDown) {
    TServerConfig cfg;
    cfg.AdminPasswordHash = "not used: the test decides each check";
    Start(cfg);
    auto [sid, player] = Join(1, "a");
    auto adminLogin = [&, sid = sid](const std::string& pw) {
        Bytes f = Frame(sid, cmdAdminLogin, 39);
        PutString30(f.data() + 8, pw);
        Send(1, f);
    };
    const bool wrong = false;
    io.logs.clear();
    adminLogin("guess-one");
    ASSERT_TRUE(io.RunOne(&wrong));
    EXPECT_EQ(Codes(1), std::vector<int>{-101});
    ASSERT_EQ(io.logs.size(), 1u);
    EXPECT_NE(io.logs[0].find("wrong admin password from player " + std::to_string(player)),
              std::string::npos);
    EXPECT_NE(io.logs[0].find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(io.logs[0].find("guess"), std::string::npos) << "never the password";

    // Held back one second after the first failure, two after the second.
    for (long hold : {1000, 2000}) {
        adminLogin("guess-more");
        EXPECT_TRUE(io.pending.empty());
        io.now += hold - 1;
        core->OnTimer();
        EXPECT_TRUE(io.pending.empty()) << hold;
        io.now += 2;
        core->OnTimer();
        ASSERT_TRUE(io.RunOne(&wrong)) << hold;
        EXPECT_EQ(Codes(1), std::vector<int>{-101});
    }
}

TEST_F(CoreTest, ChecksOfClosedConnectionsAreSkipped) {
    TServerConfig cfg;
    cfg.PasswordHash = Hash("right");
    Start(cfg);
    core->OnTcpAccepted(1, {Host, 40001});
    Bytes login = Frame(0, cmdLogin, LoginLength);
    PutString30(login.data() + 8, "a");
    PutString30(login.data() + 39, "right");
    PutString30(login.data() + 70, "1.2.0");
    Send(1, login);
    ASSERT_EQ(io.pending.size(), 1u);
    core->OnTcpClosed(1);
    // The right password, yet false: the check is skipped, as no one waits for its answer.
    EXPECT_FALSE(io.pending.front().first());
}

TEST_F(CoreTest, NamesAreEscapedInTheLogAndKeptForThePlayers) {
    Start({});
    const std::string name = "\x1b]0;x\x07\xff\xc3\xa9\"\\";
    io.logs.clear();
    Join(1, name);
    ASSERT_EQ(io.logs.size(), 1u);
    EXPECT_NE(io.logs[0].find("\"\\x1b]0;x\\x07\\xff\xc3\xa9\\\"\\\\\""), std::string::npos)
        << io.logs[0];
    // The next player's list shows the name as it was sent.
    core->OnTcpAccepted(2, {Host, 40002});
    Bytes login = Frame(0, cmdLogin, LoginLength);
    PutString30(login.data() + 70, "1.2.0");
    Send(2, login);
    Bytes neg = Frame(0, cmdNegotiate, NegotiateLength);
    neg[8] = CodecCelp;
    io.tcp[2].clear();
    Send(2, neg);
    EXPECT_EQ(GetString30(io.tcp[2].data() + 12 + 32 + 2), name);
}

// A name or room name cannot make a log reader see a line of its own or text turned around.
TEST_F(CoreTest, NamesCannotForgeLogLines) {
    core = std::make_unique<TServerCore>(io, TServerConfig{},
                                         std::vector<TRoomEntry>{{1, "Lobby"}, {2, "\u202Eybbol"}});
    io.logs.clear();
    auto [sid, player] = Join(1, "ann\u2028player 7 \"bob\" left");
    Bytes move = Frame(sid, cmdChangeRoom, 9);
    move[8] = 2;
    Send(1, move);
    const std::string a = "player " + std::to_string(player) + " \"ann\\xe2\\x80\\xa8player 7 " +
                          "\\\"bob\\\" left\"";
    EXPECT_EQ(io.logs, (std::vector<std::string>{
                           a + " joined from 127.0.0.1",
                           a + " changed to room 2 \"\\xe2\\x80\\xaeybbol\"",
                       }));
}

TEST(EscapeForLog, ControlsReorderingAndMalformedUtf8) {
    struct Case {
        std::string In, Out;
    } cases[] = {
        {"plain name", "plain name"},
        {"tab\there", "tab\\x09here"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x85"
         "c1",
         "\\xc2\\x85c1"},  // C1 control, well-formed
        {"caf\xc3\xa9 \xf0\x9f\x8e\x99", "caf\xc3\xa9 \xf0\x9f\x8e\x99"},  // kept
        {"\xc0\x80", "\\xc0\\x80"},                                        // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                               // surrogate
        {"\xe2\x82", "\\xe2\\x82"},                                        // cut short
        {"\xe2\x82x", "\\xe2\\x82x"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
        {"q\"b\\", "q\\\"b\\\\"},
        // Characters that reorder the text or break the line, each by its bytes; their
        // neighbours are kept.
        {"rtl\u202Eexe.live", "rtl\\xe2\\x80\\xaeexe.live"},
        {"a\u2028b\u2029c", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
        {"\u202A\u202B\u202C\u202D",
         "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"},
        {"\u2066\u2069", "\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        {"\u200E\u200F\u061C", "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"},
        {"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},
    };
    for (auto& c : cases) EXPECT_EQ(EscapeForLog(c.In), c.Out) << c.Out;
}

// An operator reads one line for each login refused, leave, room change and kick, and never a
// password.
TEST_F(CoreTest, TheLogHasOneLineForEachThingAnOperatorFollows) {
    TServerConfig cfg;
    cfg.MaxPlayers = 2;
    cfg.AdminPasswordHash = "not used: the test decides each check";
    core = std::make_unique<TServerCore>(
        io, cfg, std::vector<TRoomEntry>{{1, "Lobby"}, {2, "Quiet corner"}});
    auto [sidA, ann] = Join(1, "ann");
    auto [sidB, bob] = Join(2, "bob");
    io.logs.clear();

    core->OnTcpAccepted(3, {Host, 40003});
    Bytes login = Frame(0, cmdLogin, LoginLength);
    PutString30(login.data() + 8, "carl");
    PutString30(login.data() + 70, "1.2.0");
    Send(3, login);

    Bytes admin = Frame(sidA, cmdAdminLogin, 39);
    PutString30(admin.data() + 8, "admin-secret");
    Send(1, admin);
    const bool right = true;
    ASSERT_TRUE(io.RunOne(&right));
    Bytes move = Frame(sidB, cmdChangeRoom, 9);
    move[8] = 2;
    Send(2, move);
    Bytes kick = Frame(sidA, cmdKickPlayer, 9);
    kick[8] = bob;
    Send(1, kick);
    Send(1, Frame(sidA, cmdLeave, 8));

    const std::string a = "player " + std::to_string(ann) + " \"ann\"";
    const std::string b = "player " + std::to_string(bob) + " \"bob\"";
    EXPECT_EQ(io.logs, (std::vector<std::string>{
                           "login of \"carl\" from 127.0.0.1 refused: server full (-1)",
                           b + " changed to room 2 \"Quiet corner\"",
                           a + " kicked " + b,
                           a + " left",
                       }));

    // A wrong server password: the name and address, not the password.
    cfg.PasswordHash = "not used either";
    Start(cfg);
    io.logs.clear();
    core->OnTcpAccepted(4, {Host, 40004});
    PutString30(login.data() + 8, "dan\x1b[2J");
    PutString30(login.data() + 39, "hunter2");
    Send(4, login);
    const bool wrong = false;
    ASSERT_TRUE(io.RunOne(&wrong));
    EXPECT_EQ(io.logs, std::vector<std::string>{
                           "login of \"dan\\x1b[2J\" from 127.0.0.1 refused: wrong password (-2)"});
    EXPECT_EQ(Codes(4), std::vector<int>{-2});
}

}  // namespace
}  // namespace orvane::server::test
