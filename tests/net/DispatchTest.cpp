// What the session sends for each request and does with each frame it receives.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "ScriptedServer.h"
#include "net/Records.h"
#include "session/PlayerStatsReply.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Sid is the session id that the expected request frames carry; Own is the player the session is
// attached as.
constexpr std::uint16_t Sid = 0x0102;
constexpr PlayerId Own = 4;

// A connected session over a socket pair: the test holds the server's end.
struct TAttached {
    TOwner owner{0};
    int peer = -1;
    // This holds the admin, password and saved callbacks in the order they fire.
    std::vector<std::string> senders;  // OnAdmin, OnPasswordChanged, OnRoomsSaved
    std::vector<TPlayerStatsReply> stats;

    // Without a connection both descriptors stay -1, so the session gets -1 and the destructor
    // closes nothing. Such tests call Dispatch directly. Every test starts with rooms 1 and 2, the
    // own player 4 in room 1 and player 9 in room 2.
    explicit TAttached(bool withConnection = true) {
        TTcpClient& s = *owner.Session;
        s.OnAdmin = [this](TClient&) { senders.push_back("admin"); };
        s.OnPasswordChanged = [this](TClient&) { senders.push_back("password"); };
        s.OnRoomsSaved = [this](TClient&) { senders.push_back("saved"); };
        s.OnPlayerStats = [this](const TPlayerStatsReply& r) { stats.push_back(r); };
        int fds[2] = {-1, -1};
        if (withConnection && socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        s.AttachConnected(Sid, Own, fds[0]);
        peer = fds[1];
        s.DoAddRoom(1, "Lobby");
        s.DoAddRoom(2, "Side");
        s.DoAddPlayer(Own, 1, "abc");
        s.DoAddPlayer(9, 2, "zed");
    }
    ~TAttached() {
        if (peer >= 0) close(peer);
    }
    TTcpClient& S() { return *owner.Session; }
    // Feeds one frame straight to the session, bypassing the reader thread.
    void Dispatch(const Bytes& f) {
        TMemBuffer frame(f.data(), f.size());
        S().Dispatch(frame);
    }
    // A stream recv may return fewer bytes than asked, hence the loop. On end or error it returns
    // only what arrived, so the comparison fails instead of reading past.
    Bytes ReadN(std::size_t n) {
        Bytes b(n);
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = recv(peer, b.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        b.resize(got);
        return b;
    }
};

}  // namespace

TEST(Requests, EachOperationSendsOneFrame) {
    TAttached a;
    // CreateRoom is given 40 characters but sends only the first 30, as Str30 of 30 'x' shows.
    const std::string forty(40, 'x');
    struct Case {
        const char* name;
        std::function<void(TTcpClient&)> call;
        Bytes expected;
    } cases[] = {
        {"ChangeRoom", [](TTcpClient& s) { s.ChangeRoom(2); }, Frame(50, {2}, Sid)},
        {"RequestPlayerStats", [](TTcpClient& s) { s.RequestPlayerStats(9); }, Frame(60, {9}, Sid)},
        {"AdminLogin", [](TTcpClient& s) { s.AdminLogin("pw"); }, Frame(100, Str30("pw"), Sid)},
        {"CreateRoom", [&](TTcpClient& s) { s.CreateRoom(forty); },
         Frame(110, Str30(std::string(30, 'x')), Sid)},
        {"DeleteRoom", [](TTcpClient& s) { s.DeleteRoom(2); }, Frame(120, {2}, Sid)},
        {"KickPlayer", [](TTcpClient& s) { s.KickPlayer(9); }, Frame(130, {9}, Sid)},
        {"ChangePassword", [](TTcpClient& s) { s.ChangePassword(""); }, Frame(140, Str30(""), Sid)},
        {"SaveServerRooms", [](TTcpClient& s) { s.SaveServerRooms(); },
         Bytes{0xBA, 0xB0, 0x02, 0x01, 0x08, 0x00, 0x96, 0x00}},
        {"ChangeAdminPassword", [](TTcpClient& s) { s.ChangeAdminPassword("n"); },
         Frame(160, Str30("n"), Sid)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(a.S());
        // Reading exactly each expected size checks the frames one by one; a stray byte would
        // shift into the next case's read.
        EXPECT_EQ(a.ReadN(c.expected.size()), c.expected);
    }
    EXPECT_EQ(a.owner.Log.size(), 0u);  // requests change nothing locally
    EXPECT_EQ(a.S().RoomCount(), 2);
}

// Known error codes map to fixed texts, and -7 maps to an empty one. Code 99, and the login and
// negotiate replies arriving on a connected session, all report -1002.
TEST(Dispatch, ErrorRepliesAndUnknownCodes) {
    TAttached a(false);
    a.Dispatch(Frame(-4));
    a.Dispatch(Frame(-7));
    a.Dispatch(Frame(-50));
    a.Dispatch(Frame(-102));
    a.Dispatch(Frame(99));
    a.Dispatch(Frame(proto::cmdLogin));
    a.Dispatch(Frame(proto::cmdNegotiate));
    EXPECT_EQ(a.owner.Errors, (std::vector<std::pair<int, std::string>>{
                                  {-4, "Chosen compression is not supported by server"},
                                  {-7, ""},
                                  {-50, "This player does not exist on the server"},
                                  {-102, "Wvo Lon J epub mstb pj msc ovdzl odweppw"},
                                  {-1002, "unknown or inappropriate command"},
                                  {-1002, "unknown or inappropriate command"},
                                  {-1002, "unknown or inappropriate command"}}));
    EXPECT_EQ(a.owner.Log.size(), 7u);  // nothing but the errors
    // Error frames leave the session connected.
    EXPECT_EQ(a.S().State(), ssConnected);
}

TEST(Dispatch, NotificationsDriveTheBookkeeping) {
    TAttached a(false);
    TTcpClient& s = a.S();
    // Traced: 13 adds room 3 "New"; 11 adds player 12 to room 3; 10 moves the own player to room
    // 3, which only sets OwnRoomId; 12 removes player 9; 14 deletes room 2.
    a.Dispatch(Frame(13, Cat({Bytes{3}, Str30("New")})));
    a.Dispatch(Frame(11, Cat({Bytes{12, 3}, Str30("kim")})));
    a.Dispatch(Frame(10, {Own, 3}));
    a.Dispatch(Frame(10, {12, 3}));  // already there: no event
    a.Dispatch(Frame(12, {9}));
    a.Dispatch(Frame(14, {2}));
    EXPECT_EQ(a.owner.Log, (std::vector<std::string>{"room 0 3 New", "player 0 12 3 kim",
                                                     "player 1 9 2 ", "room 1 2 Side"}));
    EXPECT_EQ(s.OwnRoomId, 3);
    // Room 3 now holds the own player and player 12.
    EXPECT_EQ(s.PlayersInRoom(3).Count(), 2);
    EXPECT_EQ(s.VoiceBuffers().HeldBy(12), 0);  // the joined player got a receive buffer
    EXPECT_EQ(s.VoiceBuffers().HeldBy(9), -1);  // the one who left lost it

    // 100 makes the session admin and fires OnAdmin. 140 and 160 both fire OnPasswordChanged, and
    // 150 fires OnRoomsSaved.
    a.Dispatch(Frame(100));
    a.Dispatch(Frame(140));
    a.Dispatch(Frame(160));
    a.Dispatch(Frame(150));
    EXPECT_TRUE(s.IsAdmin);
    EXPECT_EQ(a.senders, (std::vector<std::string>{"admin", "password", "password", "saved"}));
}

TEST(Dispatch, StatisticsReplyOnlyWhenComplete) {
    TAttached a(false);
    TPlayerStatsReply r;
    r.ConnectedMs = 123456;
    r.PacketLoss = 2.5f;
    r.PingMs = 42;
    r.Address = "10.1.2.3";
    r.TcpBytesReceived = 777;
    r.PlayerId = 9;
    const auto built = proto::BuildStatsReply(0, r);
    Bytes f(built.begin(), built.end());
    a.Dispatch(f);
    ASSERT_EQ(a.stats.size(), 1u);
    EXPECT_EQ(a.stats[0].ConnectedMs, 123456u);
    EXPECT_FLOAT_EQ(a.stats[0].PacketLoss, 2.5f);
    EXPECT_EQ(a.stats[0].Address, "10.1.2.3");
    EXPECT_EQ(a.stats[0].TcpBytesReceived, 777u);
    EXPECT_EQ(a.stats[0].PlayerId, 9);
    // Dropping the last byte and rewriting the length field to 72 makes only the body too short.
    // The reply is then dropped without an error.
    f.pop_back();
    proto::Put16(f.data() + 4, 72);
    a.Dispatch(f);
    EXPECT_EQ(a.stats.size(), 1u);  // a short reply is dropped
    EXPECT_TRUE(a.owner.Errors.empty());
}

// Each frame below is one field short of its layout. Counts and player 9's room stay unchanged, so
// the read fails before anything is applied.
TEST(Dispatch, ShortAndInconsistentFramesRaiseAndChangeNothing) {
    TAttached a(false);
    TTcpClient& s = a.S();
    // Layout longer than the frame: the read fails before anything is applied.
    EXPECT_THROW(a.Dispatch(Frame(11, {12})), EReadError);
    EXPECT_THROW(a.Dispatch(Frame(10, {9})), EReadError);
    // The room name here is 10 bytes, short of its 30-byte field.
    EXPECT_THROW(a.Dispatch(Frame(13, Cat({Bytes{5}, Bytes(10, 3)}))), EReadError);
    EXPECT_THROW(a.Dispatch(Frame(12)), EReadError);
    EXPECT_EQ(s.PlayerCount(), 2);
    EXPECT_EQ(s.RoomCount(), 2);
    EXPECT_EQ(s.PlayerRoom(s.FindPlayer(9)), 2);
    // Ids the lists do not know: the bookkeeping error leaves the session as it was.
    EXPECT_THROW(a.Dispatch(Frame(12, {77})), EOrvaneError);
    EXPECT_THROW(a.Dispatch(Frame(11, Cat({Bytes{9, 1}, Str30("dup")}))), EOrvaneError);
    EXPECT_THROW(a.Dispatch(Frame(10, {9, 200})), EOrvaneError);
    EXPECT_THROW(a.Dispatch(Frame(13, Cat({Bytes{0}, Str30("zero")}))), EOrvaneError);
    EXPECT_EQ(s.PlayerCount(), 2);
    EXPECT_EQ(s.RoomCount(), 2);
    EXPECT_EQ(s.VoiceBuffers().Count(), 0);
    EXPECT_EQ(s.State(), ssConnected);
    // A frame with a bad header is refused by CheckHeader.
    EXPECT_THROW(a.Dispatch(Bytes{1, 2, 3}), EOrvaneError);
}

// The own player leaving logs the removal, then status 5, and clears owner.Session. The session is
// gone after its own Dispatch, so the test reads only the owner.
TEST(Dispatch, OwnPlayerLeftEndsTheSession) {
    TAttached a;
    a.Dispatch(Frame(12, {Own}));
    EXPECT_EQ(a.owner.Session, nullptr);
    EXPECT_EQ(a.owner.Log,
              (std::vector<std::string>{"player 1 4 1 ", "status 5 Client Disconnected"}));
}

// With a real connection, frames arrive through the reader thread and are posted to the owner.
// PumpUntil runs those posts until the condition holds.
TEST(Dispatch, ProcessMessagesOnlyWhileConnected) {
    TAttached a;
    // Through the reader thread: one frame per post.
    Bytes f = Frame(13, Cat({Bytes{3}, Str30("New")}), Sid);
    ASSERT_EQ(send(a.peer, f.data(), f.size(), 0), static_cast<ssize_t>(f.size()));
    ASSERT_TRUE(a.owner.PumpUntil([&] { return a.S().RoomCount() == 3; }));
    // The end of the connection reaches the session as the end marker.
    close(a.peer);
    // Setting peer to -1 keeps the destructor from closing the descriptor again.
    a.peer = -1;
    ASSERT_TRUE(a.owner.PumpUntil([&] { return a.owner.Session == nullptr; }));
    EXPECT_EQ(a.owner.Statuses.back(), (std::pair<int, std::string>{5, "Client Disconnected"}));
}
