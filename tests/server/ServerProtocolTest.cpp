/*
 * Runs a real server per test through TServerRunner and drives it over TCP and UDP with
 * TTestClient, checking the codes, frames and datagrams that clients see. The areas covered are
 * login refusals and negotiation, room and player administration, password changes and where their
 * hashes are stored, per-player statistics, voice forwarding with datagram validation, and how the
 * server copes with garbage, bursts and clients that stop reading. Each test builds its own config
 * through Config, so servers share nothing. The only state kept across tests is the cache of
 * password hashes. Admin commands need BecomeAdmin after Join, and ReadUntil skips broadcasts that
 * arrive before the awaited code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "TestClient.h"
#include "net/Records.h"
#include "server/Passwords.h"

namespace orvane::server::test {
namespace {

using namespace orvane::proto;

// Hashing is slow by design; hash each test password once.
const std::string& Hash(const std::string& pw) {
    // The static map outlives each test, so a password such as "admin" is hashed once per process
    // however many configs ask for it.
    static std::map<std::string, std::string> cache;
    auto it = cache.find(pw);
    // On a miss, emplace returns an iterator to the new entry, so both paths end with it on the
    // stored hash. The returned reference stays valid because std::map never moves its nodes on
    // insert.
    if (it == cache.end()) it = cache.emplace(pw, HashPassword(pw)).first;
    return it->second;
}

// No PasswordHash is set here, so logins pass with any password unless a test sets one. The admin
// password "admin" is stored only as its hash.
TServerConfig Config(int maxPlayers = 16, int maxRooms = 4) {
    TServerConfig c;
    c.Name = "Test Server";
    c.MaxPlayers = maxPlayers;
    c.MaxRooms = maxRooms;
    c.AdminPasswordHash = Hash("admin");
    return c;
}

// The password must match what Config hashed. ReadUntil skips broadcasts queued before code 100.
// ASSERT in a void helper only returns from the helper, so the calling test keeps running after a
// failure.
void BecomeAdmin(TTestClient& c) {
    c.RequestText(cmdAdminLogin, "admin");
    ASSERT_EQ(Code(c.ReadUntil(100)), 100);
}

// Config(1) leaves a single player slot, which is used up at the end to check the full-server
// refusal.
TEST(ServerLogin, RefusalsSendTheirCodeAndClose) {
    TServerConfig cfg = Config(1);
    cfg.PasswordHash = Hash("secret");
    TServerRunner server(cfg);
    struct Case {
        std::string Version, Password;
        int Expected;
    } cases[] = {
        {"0.9.0", "secret", -3}, {"2.0.0", "secret", -3}, {"one.two", "secret", -3},
        {"1.2.0", "wrong", -2},  {"1.2.0", "", -2},
    };
    // Every case needs a fresh connection because each refusal closes the one it was sent on.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.Version + "/" + tc.Password);
        TTestClient c(server.Port());
        c.SendLogin("abc", tc.Password, tc.Version);
        Bytes r = c.ReadFrame();
        // An 8-byte reply is a bare header whose code is the refusal; no body follows.
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(Code(r), tc.Expected);
        EXPECT_TRUE(c.WaitClosed());
    }
    // The one slot taken, the next correct login finds the server full.
    TTestClient first(server.Port());
    // Join runs the whole handshake, so first holds the only slot before second tries with the
    // correct password and gets -1.
    first.Join("first", "secret");
    TTestClient second(server.Port());
    second.SendLogin("second", "secret");
    EXPECT_EQ(Code(second.ReadFrame()), -1);
    EXPECT_TRUE(second.WaitClosed());
}

// After an accepted login (code 1), the client proposes a codec and a mixing mode. The pairs (2,0)
// and (0,0) get -4 and (1,1) gets -5, and each refusal closes the connection.
TEST(ServerLogin, NegotiationRefusals) {
    TServerRunner server(Config());
    for (auto [codec, mixing, expected] : {std::tuple{2, 0, -4}, {0, 0, -4}, {1, 1, -5}}) {
        TTestClient c(server.Port());
        c.SendLogin("abc", "");
        ASSERT_EQ(Code(c.ReadFrame()), 1);
        c.SendNegotiate(static_cast<std::uint8_t>(codec), static_cast<std::uint8_t>(mixing));
        EXPECT_EQ(Code(c.ReadFrame()), expected);
        EXPECT_TRUE(c.WaitClosed());
    }
}

TEST(ServerLogin, ReplyListsAndJoinAnnouncement) {
    // The rooms are given as ids 7 then 3, and the joiner's list keeps that order, so nothing
    // sorts them by id.
    TServerRunner server(Config(), {{7, "Hall"}, {3, "Side"}});
    TTestClient a(server.Port());
    a.Join("alice");
    const Bytes& lr = a.loginReply;
    // The 42-byte login reply holds the server name in a 32-byte field at offset 8, then a byte at
    // 40 expected to be 1, then the codec at 41.
    ASSERT_EQ(lr.size(), 42u);
    EXPECT_EQ(GetStringField(lr.data() + 8, 32), "Test Server");
    EXPECT_EQ(lr[40], 1);
    EXPECT_EQ(lr[41], CodecCelp);

    TTestClient b(server.Port());
    TJoinInfo bi = b.Join("bob");
    EXPECT_NE(bi.SessionId, 0);
    EXPECT_NE(bi.SessionId, a.info.SessionId);
    ASSERT_EQ(bi.Rooms.size(), 2u);
    EXPECT_EQ(bi.Rooms[0], (std::pair<RoomId, std::string>{7, "Hall"}));
    EXPECT_EQ(bi.Rooms[1], (std::pair<RoomId, std::string>{3, "Side"}));
    ASSERT_EQ(bi.Players.size(), 2u);
    for (auto& p : bi.Players) EXPECT_EQ(p.Room, 7);  // everyone starts in the first room
    // bob's entry comes after alice's and carries the player id that bob's own join returned.
    EXPECT_EQ(bi.Players[1].Id, bi.Player);
    EXPECT_EQ(bi.Players[1].Name, "bob");

    // alice, already joined, gets the announcement: player id at offset 8, room at 9 and the name
    // as a 30-character field from 10.
    Bytes j = a.ReadUntil(cmdPlayerJoined);
    ASSERT_EQ(j.size(), 41u);
    EXPECT_EQ(j[8], bi.Player);
    EXPECT_EQ(j[9], 7);
    EXPECT_EQ(GetString30(j.data() + 10), "bob");
}

TEST(ServerLogin, SilentConnectionIsClosedAfterTheLoginTimeout) {
    TServerConfig cfg = Config();
    // With a one-second login timeout, a connection that never sends a login is closed; the 15 s
    // wait leaves wide margin over that.
    cfg.LoginTimeoutSec = 1;
    TServerRunner server(cfg);
    TTestClient idle(server.Port());
    EXPECT_TRUE(idle.WaitClosed(15000));
}

TEST(ServerRooms, AdminRoomCommandsAndTheirErrors) {
    // MaxRooms is 3 here, and the server's starting room counts toward it, so only two rooms can
    // be created.
    TServerRunner server(Config(16, 3));
    TTestClient a(server.Port()), b(server.Port());
    a.Join("admin");
    b.Join("user");
    a.ReadUntil(cmdPlayerJoined);

    b.RequestText(cmdAdminLogin, "nope");
    EXPECT_EQ(Code(b.ReadFrame()), -101);
    // Each admin command is tried by a non-admin and must get -100. The request shape follows the
    // command: no body for save (arg -1), one byte for delete and kick, text otherwise.
    for (auto [cmd, arg] : {std::pair{cmdCreateRoom, 0},
                            {cmdDeleteRoom, 1},
                            {cmdKickPlayer, 1},
                            {cmdChangePassword, 0},
                            {cmdChangeAdminPassword, 0},
                            {cmdSaveRooms, -1}}) {
        if (arg < 0)
            b.Request(cmd);
        else if (cmd == cmdDeleteRoom || cmd == cmdKickPlayer)
            b.RequestByte(cmd, static_cast<std::uint8_t>(arg));
        else
            b.RequestText(cmd, "x");
        EXPECT_EQ(Code(b.ReadFrame()), -100) << "command " << cmd;
    }

    BecomeAdmin(a);
    a.RequestText(cmdCreateRoom, "Blue");
    Bytes created = a.ReadUntil(cmdRoomCreated);
    // The new room's id is byte 8 of the creation frame and its name starts at 9. Id 1 is the
    // starting room, which later takes b back and refuses deletion.
    RoomId blue = created[8];
    EXPECT_NE(blue, 1);
    EXPECT_EQ(GetString30(created.data() + 9), "Blue");
    EXPECT_EQ(b.ReadUntil(cmdRoomCreated)[8], blue);  // everyone hears of it

    // A duplicate name gives -111. With the start room, Blue and Green existing, a third create
    // exceeds the limit of three and gives -110.
    a.RequestText(cmdCreateRoom, "Blue");
    EXPECT_EQ(Code(a.ReadFrame()), -111);
    a.RequestText(cmdCreateRoom, "Green");
    RoomId green = a.ReadUntil(cmdRoomCreated)[8];
    a.RequestText(cmdCreateRoom, "Red");
    EXPECT_EQ(Code(a.ReadFrame()), -110);  // three rooms is the limit

    // Moves are announced to everyone, the mover included.
    b.RequestByte(cmdChangeRoom, blue);
    // Both clients, b included, must see b's move with b's id at offset 8 and the target room at
    // 9.
    for (TTestClient* c : {&a, &b}) {
        Bytes m = c->ReadUntil(cmdPlayerMoved);
        EXPECT_EQ(m[8], b.info.Player);
        EXPECT_EQ(m[9], blue);
    }
    // Room 200 does not exist, so the move is refused with -50.
    b.RequestByte(cmdChangeRoom, 200);
    EXPECT_EQ(Code(b.ReadFrame()), -50);

    // Three deletes: an unknown id gives -120, Blue while b is in it gives -121, and the empty
    // Green succeeds and is broadcast to both.
    a.RequestByte(cmdDeleteRoom, 200);
    EXPECT_EQ(Code(a.ReadFrame()), -120);
    a.RequestByte(cmdDeleteRoom, blue);
    EXPECT_EQ(Code(a.ReadFrame()), -121);
    a.RequestByte(cmdDeleteRoom, green);
    Bytes deleted = a.ReadUntil(cmdRoomDeleted);
    EXPECT_EQ(deleted[8], green);
    EXPECT_EQ(b.ReadUntil(cmdRoomDeleted)[8], green);

    // Down to one room: it cannot go, even though it is not empty.
    b.RequestByte(cmdChangeRoom, 1);
    // Waiting for b's move back to room 1 makes sure Blue is empty before the delete is sent.
    a.ReadUntil(cmdPlayerMoved);
    a.RequestByte(cmdDeleteRoom, blue);
    EXPECT_EQ(a.ReadUntil(cmdRoomDeleted)[8], blue);
    a.RequestByte(cmdDeleteRoom, 1);
    EXPECT_EQ(Code(a.ReadFrame()), -122);
}

TEST(ServerRooms, SavedRoomsComeBackAfterARestart) {
    TTempDir dir;
    // The rooms file is shared by two runners in turn. The first saves explicitly; the second
    // relies on the save its destruction does.
    std::string roomsPath = dir.File("rooms.txt");
    {
        TServerRunner server(Config(), {}, roomsPath);
        TTestClient a(server.Port());
        a.Join("admin");
        BecomeAdmin(a);
        // A tab and a backslash in the name check that the rooms file escapes them and reads them
        // back unchanged.
        a.RequestText(cmdCreateRoom, "Tab\tand \\ back");
        a.ReadUntil(cmdRoomCreated);
        a.Request(cmdSaveRooms);
        Bytes saved = a.ReadFrame();
        EXPECT_EQ(saved.size(), 8u);
        // A successful save answers with a bare 8-byte frame carrying 150.
        EXPECT_EQ(Code(saved), 150);
    }
    std::vector<TRoomEntry> rooms;
    // The file is read only after the first runner's scope has ended and the server has stopped.
    ASSERT_TRUE(LoadRoomsFile(roomsPath, rooms));
    {
        TServerRunner server(Config(), rooms, roomsPath);
        TTestClient c(server.Port());
        TJoinInfo info = c.Join("later");
        ASSERT_EQ(info.Rooms.size(), 2u);
        // The first runner was given no rooms yet saved "Lobby" first, so the server creates that
        // starting room itself when none are given.
        EXPECT_EQ(info.Rooms[0].second, "Lobby");
        EXPECT_EQ(info.Rooms[1].second, "Tab\tand \\ back");
        // Not saved by the admin: the stop saves it.
        BecomeAdmin(c);
        c.RequestText(cmdCreateRoom, "Unsaved");
        c.ReadUntil(cmdRoomCreated);
    }
    ASSERT_TRUE(LoadRoomsFile(roomsPath, rooms));
    // Three entries: Lobby, the escaped name and "Unsaved", which only the stop could have
    // written.
    ASSERT_EQ(rooms.size(), 3u);
    EXPECT_EQ(rooms[2].Name, "Unsaved");
}

TEST(ServerRooms, SaveFailureIsNotReportedAsSuccess) {
    // The directory does not exist, so the write fails and the admin gets -150 instead of 150.
    TServerRunner server(Config(), {}, "/nonexistent-dir/rooms.txt");
    TTestClient a(server.Port());
    a.Join("admin");
    BecomeAdmin(a);
    a.Request(cmdSaveRooms);
    EXPECT_EQ(Code(a.ReadFrame()), -150);
}

TEST(ServerPlayers, KickLeaveAndAbruptEnd) {
    TServerRunner server(Config());
    TTestClient a(server.Port()), b(server.Port()), c(server.Port()), d(server.Port());
    a.Join("admin");
    b.Join("b");
    c.Join("c");
    d.Join("d");
    BecomeAdmin(a);

    a.RequestByte(cmdKickPlayer, 250);
    // ReadUntil waits past any broadcasts for the -130 that answers a kick of the unknown id 250.
    EXPECT_EQ(Code(a.ReadUntil(-130)), -130);

    // Kick: the kicked player gets its own departure, then the server closes.
    a.RequestByte(cmdKickPlayer, b.info.Player);
    // The kicked client reads its own departure before the close, and the admin then gets the same
    // announcement.
    b.ReadLeft(b.info.Player);
    EXPECT_TRUE(b.WaitClosed());
    a.ReadLeft(b.info.Player);

    // Leave: the same for the leaver and the others.
    c.Request(cmdLeave);
    c.ReadLeft(c.info.Player);
    EXPECT_TRUE(c.WaitClosed());
    a.ReadLeft(c.info.Player);

    // A client that dies without a word.
    d.Abort();
    // Abort ends the connection without a leave request, and the server still announces the
    // departure to the others.
    a.ReadLeft(d.info.Player);

    // The departed are gone from the next player's list.
    TTestClient e(server.Port());
    // Only a and the newcomer e remain, so the list has 2 entries.
    EXPECT_EQ(e.Join("e").Players.size(), 2u);
}

TEST(ServerPlayers, PasswordChangesTakeEffectAndStoreOnlyHashes) {
    TTempDir dir;
    std::string cfgPath = dir.File("server.ini");
    TServerConfig cfg = Config();
    cfg.PasswordHash = Hash("old");
    // Passing cfgPath makes the server write the settings file when a password changes; both
    // changes are checked against it below.
    TServerRunner server(cfg, {}, "", cfgPath);
    TTestClient a(server.Port());
    a.Join("admin", "old");
    BecomeAdmin(a);

    a.RequestText(cmdChangePassword, "fresh-server-pw");
    Bytes ok = a.ReadFrame();
    EXPECT_EQ(ok.size(), 8u);
    // Changing the server password answers with a bare 8-byte frame carrying 140; the admin
    // password change answers 160.
    EXPECT_EQ(Code(ok), 140);
    a.RequestText(cmdChangeAdminPassword, "fresh-admin-pw");
    EXPECT_EQ(Code(a.ReadFrame()), 160);

    {
        // The old server password must now be refused with -2; the scope closes that connection
        // before b joins.
        TTestClient old(server.Port());
        old.SendLogin("x", "old");
        EXPECT_EQ(Code(old.ReadFrame()), -2);
    }
    TTestClient b(server.Port());
    b.Join("b", "fresh-server-pw");
    b.RequestText(cmdAdminLogin, "admin");
    // The old admin password is refused with -101 once it has been changed.
    EXPECT_EQ(Code(b.ReadFrame()), -101);
    b.RequestText(cmdAdminLogin, "fresh-admin-pw");
    EXPECT_EQ(Code(b.ReadUntil(100)), 100);

    std::ifstream in(cfgPath);
    std::stringstream text;
    text << in.rdbuf();
    // No plain "fresh-" text may appear in the file, yet the stored hashes must verify against
    // both new passwords.
    EXPECT_EQ(text.str().find("fresh-"), std::string::npos);
    TServerConfig stored;
    ASSERT_TRUE(stored.Load(cfgPath));
    EXPECT_TRUE(VerifyPassword(stored.PasswordHash, "fresh-server-pw"));
    EXPECT_TRUE(VerifyPassword(stored.AdminPasswordHash, "fresh-admin-pw"));

    // An empty server password opens the server.
    a.RequestText(cmdChangePassword, "");
    EXPECT_EQ(Code(a.ReadUntil(140)), 140);
    TTestClient open(server.Port());
    // With the server password set to empty, a login with any password is expected to join without
    // Join throwing.
    EXPECT_NO_THROW(open.Join("anyone", "whatever"));
}

TEST(ServerPlayers, WithAPasswordsFileTheSettingsFileIsNeverWritten) {
    TTempDir dir;
    const std::string cfgPath = dir.File("server.ini"), hashPath = dir.File("passwords.ini");
    // Given a passwords file, the server writes the changed hash there and never creates the
    // settings file at cfgPath.
    TServerRunner server(Config(), {}, "", cfgPath, hashPath);
    TTestClient a(server.Port());
    a.Join("admin");
    BecomeAdmin(a);
    a.RequestText(cmdChangeAdminPassword, "fresh-admin-pw");
    EXPECT_EQ(Code(a.ReadUntil(160)), 160);

    EXPECT_FALSE(std::filesystem::exists(cfgPath));
    TServerConfig stored;
    ASSERT_TRUE(LoadPasswordHashes(hashPath, stored));
    EXPECT_TRUE(VerifyPassword(stored.AdminPasswordHash, "fresh-admin-pw"));
    // Config set no server password, so the passwords file stores it as empty.
    EXPECT_TRUE(stored.PasswordHash.empty());
}

TEST(ServerPlayers, StatisticsDescribeThePlayer) {
    TServerRunner server(Config());
    TTestClient a(server.Port()), b(server.Port()), admin(server.Port());
    a.Join("a");
    b.Join("b");
    admin.Join("admin");
    BecomeAdmin(admin);

    // Voice 1, 2, 4: one of four missing.
    for (std::uint32_t seq : {1u, 2u, 4u}) a.SendUdp(a.Voice(seq));
    // b must receive all three of a's datagrams before the statistics are read, so the counts are
    // final.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.RecvVoice());

    // Player 99 does not exist, so asking for its statistics gives -60.
    b.RequestByte(cmdPlayerStats, 99);
    EXPECT_EQ(Code(b.ReadUntil(-60)), -60);

    // Both b and the admin ask about a, so their replies can be compared. Each reply must be
    // exactly StatsReplyLength bytes.
    auto stats = [&](TTestClient& asker) {
        asker.RequestByte(cmdPlayerStats, a.info.Player);
        Bytes f = asker.ReadUntil(cmdPlayerStats);
        EXPECT_EQ(f.size(), proto::StatsReplyLength);
        return proto::ParseStatsReply(f.data());
    };
    TPlayerStatsReply s = stats(b);
    EXPECT_EQ(s.PlayerId, a.info.Player);
    // Sequences 1, 2 and 4 leave 3 missing: 1 lost out of 4 expected, so 25 percent.
    EXPECT_FLOAT_EQ(s.PacketLoss, 25.0f);
    EXPECT_GT(s.ConnectedMs, 0u);
    EXPECT_LT(s.IdleMs, s.ConnectedMs);
    EXPECT_LT(s.PingMs, 1000);
    // Three voice datagrams plus handshakes (the request and the answers to pings).
    ASSERT_GE(s.UdpPacketsSent, 4u);
    // Each default voice datagram counts as 160 bytes and every other UDP packet as 12. For
    // example, 5 packets give 3 × 160 + 12 × 2 = 504 bytes.
    EXPECT_EQ(s.UdpBytesSent, 3 * 160u + 12u * (s.UdpPacketsSent - 3));
    EXPECT_GE(s.UdpPacketsReceived, 2u);  // handshake reply and ping
    EXPECT_EQ(s.TcpPacketsSent, 2u);      // login and negotiation
    // Only the login and negotiation went over TCP from a: 101 + 10 = 111 bytes in 2 packets.
    EXPECT_EQ(s.TcpBytesSent, 101u + 10u);
    EXPECT_GE(s.TcpPacketsReceived, 4u);  // replies and two joins
    // Another player's address is for administrators.
    EXPECT_EQ(s.Address, "");
    // A non-admin asker sees an empty address and port 0. The admin, asking the same question,
    // sees loopback and a real port.
    EXPECT_EQ(s.UdpPort, 0);
    TPlayerStatsReply seen = stats(admin);
    EXPECT_EQ(seen.Address, "127.0.0.1");
    EXPECT_NE(seen.UdpPort, 0);
}

TEST(ServerVoice, ForwardedToSameRoomWithRecipientSessionAndChecksum) {
    TServerRunner server(Config());
    TTestClient a(server.Port()), b(server.Port()), c(server.Port()), d(server.Port()),
        admin(server.Port());
    for (auto [cl, name] : {std::pair{&a, "a"}, {&b, "b"}, {&c, "c"}, {&d, "d"}, {&admin, "admin"}})
        cl->Join(name);
    BecomeAdmin(admin);
    admin.RequestText(cmdCreateRoom, "Other");
    RoomId other = admin.ReadUntil(cmdRoomCreated)[8];
    // After the moves, a and b stay in the first room while c, d and the admin are in "Other".
    for (TTestClient* cl : {&c, &d, &admin}) {
        cl->RequestByte(cmdChangeRoom, other);
        cl->ReadUntil(cmdPlayerMoved);
    }

    // The sequence 42 is checked at offset 8 of the forwarded copy.
    Bytes sent = a.Voice(42, 144, 0x33);
    a.SendUdp(sent);
    auto got = b.RecvVoice();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), sent.size());
    // The server rewrites the forwarded copy: offset 2 gets the recipient's session and offset 7
    // keeps the sender's id. The sequence at 8 and the payload from 16 stay unchanged. The CRC at
    // 12 is recomputed over the datagram with that field zeroed, which the next lines check.
    EXPECT_EQ(Get16(got->data() + 2), b.info.SessionId);
    EXPECT_EQ((*got)[7], a.info.Player);
    EXPECT_EQ(Get32(got->data() + 8), 42u);
    EXPECT_TRUE(std::equal(sent.begin() + 16, sent.end(), got->begin() + 16));
    Bytes check = *got;
    Put32(check.data() + 12, 0);
    EXPECT_EQ(Get32(got->data() + 12), CalcCRC(check.data(), check.size()));

    // c is in the other room: the first voice it gets is d's, sent after a's.
    d.SendUdp(d.Voice(1));
    auto atC = c.RecvVoice();
    ASSERT_TRUE(atC);
    EXPECT_EQ((*atC)[7], d.info.Player);
    EXPECT_EQ(Get16(atC->data() + 2), c.info.SessionId);
}

TEST(ServerVoice, InvalidDatagramsAreDroppedAndCounted) {
    TServerRunner server(Config());
    TTestClient a(server.Port()), b(server.Port());
    a.Join("a");
    b.Join("b");

    // Each bad variant breaks one rule and all carry sequence 7: a flipped payload bit, another
    // player's id with a valid CRC, a changed byte 6, a wrong session, a length field of 150, 11
    // bytes, a zeroed first byte, and an oversized datagram.
    Bytes good = a.Voice(7);
    Bytes flipped = good;
    flipped[100] ^= 1;
    Bytes otherPlayer = a.Voice(7);
    otherPlayer[7] = b.info.Player;
    Put32(otherPlayer.data() + 12, 0);
    Put32(otherPlayer.data() + 12, CalcCRC(otherPlayer.data(), otherPlayer.size()));
    Bytes badFlag = a.Voice(7);
    badFlag[6] = 2;
    Bytes unknownSession = a.Voice(7);
    Put16(unknownSession.data() + 2,
          static_cast<std::uint16_t>(a.info.SessionId ^ b.info.SessionId ^ 0x5555));
    Bytes shortLen = good;
    Put16(shortLen.data() + 4, 150);
    Bytes tiny(good.begin(), good.begin() + 11);
    Bytes badMagic = good;
    badMagic[0] = 0;
    Bytes huge = a.Voice(7, 1200);

    // The three counters are summed because only WrongPlayer is pinned to a particular datagram;
    // the rest may land in any of them.
    std::uint64_t before =
        server.Drops().Malformed + server.Drops().WrongPlayer + server.Drops().UnknownSession;
    for (const Bytes* d :
         {&flipped, &otherPlayer, &badFlag, &unknownSession, &shortLen, &tiny, &badMagic, &huge})
        a.SendUdp(*d);
    // The valid sequence 8 is sent last, so b receiving it first shows that none of the sequence-7
    // datagrams was forwarded.
    a.SendUdp(a.Voice(8));
    auto got = b.RecvVoice();
    ASSERT_TRUE(got);
    EXPECT_EQ(Get32(got->data() + 8), 8u) << "only the valid datagram is forwarded";
    std::uint64_t after =
        server.Drops().Malformed + server.Drops().WrongPlayer + server.Drops().UnknownSession;
    // Eight bad datagrams give exactly eight new drops.
    EXPECT_EQ(after - before, 8u);
    EXPECT_GE(server.Drops().WrongPlayer.load(), 1u);
}

TEST(ServerRobustness, GarbageOrOversizedFramesDropOnlyThatClient) {
    TServerRunner server(Config());
    TTestClient a(server.Port());
    a.Join("a");
    struct Case {
        const char* Name;
        Bytes Data;
        bool Joined;
    } cases[] = {
        {"bad magic before login", {1, 2, 3, 4, 5, 6, 7, 8}, false},
        {"bad magic after login", {0xBA, 0xB1, 0, 0, 8, 0, 50, 0}, true},
        {"oversized frame", {0xBA, 0xB0, 0, 0, 0xD0, 0x07, 50, 0}, true},
        {"request before login", {0xBA, 0xB0, 0, 0, 9, 0, 50, 0, 1}, false},
        {"short request", {0xBA, 0xB0, 0, 0, 8, 0, 110, 0}, true},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TTestClient x(server.Port());
        if (tc.Joined) {
            x.Join("x");
            a.ReadUntil(cmdPlayerJoined);
            // For joined clients, x's session is written at offset 2, so only the fault the case
            // names is left in the frame.
            Put16(tc.Data.data() + 2, x.info.SessionId);
        }
        x.SendRaw(tc.Data);
        EXPECT_TRUE(x.WaitClosed());
        if (tc.Joined) {
            // A client that had joined is announced to a as leaving, with its player id at offset
            // 8.
            EXPECT_EQ(a.ReadUntil(cmdPlayerLeft)[8], x.info.Player);
        }
    }
    // a is untouched.
    a.RequestByte(cmdPlayerStats, a.info.Player);
    // The statistics reply echoes its command code, which shows that a's connection still works.
    EXPECT_EQ(Code(a.ReadUntil(cmdPlayerStats)), cmdPlayerStats);
}

TEST(ServerRobustness, ManyFramesInOneBurstAreAllAnswered) {
    TServerConfig cfg = Config();
    // Both rate settings are raised so that no frame in the 4000 is refused by the limiter.
    cfg.RequestsPerSecond = cfg.RequestBurst = 1000000;  // the burst, not the limit, is tested
    TServerRunner server(cfg);
    TTestClient a(server.Port());
    a.Join("a");
    Bytes burst;
    // Each frame is 9 bytes, an 8-byte header plus the player id, so 4000 frames make 36 000
    // bytes.
    for (int i = 0; i < 4000; ++i) {  // 36 000 bytes in one write
        Bytes f = a.Frame(cmdPlayerStats, Bytes{a.info.Player});
        burst.insert(burst.end(), f.begin(), f.end());
    }
    // Writing on another thread lets replies be read while the burst is still going out, so
    // neither direction's socket buffer can stall the other.
    std::thread writer([&] { a.SendRaw(burst); });
    int replies = 0;
    while (replies < 4000 && Code(a.ReadUntil(cmdPlayerStats)) == cmdPlayerStats) ++replies;
    writer.join();
    EXPECT_EQ(replies, 4000);
}

TEST(ServerRobustness, ClientThatStopsReadingIsDroppedWhenItsQueueIsFull) {
    TServerConfig cfg = Config();
    cfg.SendQueueLimit = 4096;
    cfg.RequestsPerSecond = cfg.RequestBurst = 1000000;
    TServerRunner server(cfg);
    TTestClient slow(server.Port(), 4096), mover(server.Port());
    slow.Join("slow");
    mover.Join("mover");
    // Every move is announced to both; slow never reads, so its queue grows until the
    // server lets it go and tells the mover. The mover keeps up with its own frames.
    std::atomic<bool> gone{false}, failed{false};
    std::atomic<long> movesSeen{0};
    // The mover's TCP stream is parsed here by hand, with the frame length at offset 4 and the
    // code at 6. The thread counts moves and sets gone when slow's departure is announced.
    std::thread reader([&] {
        Bytes buf;
        std::uint8_t chunk[65536];
        while (!gone && !failed) {
            pollfd p{mover.TcpFd(), POLLIN, 0};
            // Ten seconds without data ends the loop with gone still false, which fails the test.
            if (poll(&p, 1, 10000) <= 0) break;
            ssize_t n = recv(mover.TcpFd(), chunk, sizeof chunk, 0);
            if (n <= 0) {
                failed = true;
                break;
            }
            buf.insert(buf.end(), chunk, chunk + n);
            std::size_t at = 0;
            // Only whole frames are consumed; a partial frame stays in buf until the next recv
            // completes it.
            while (buf.size() - at >= 8 && buf.size() - at >= Get16(buf.data() + at + 4)) {
                // A length below 8 is treated as 8, so a bad length field can never stop the parse
                // from advancing.
                std::size_t len = std::max<std::size_t>(Get16(buf.data() + at + 4), 8);
                std::int16_t code = static_cast<std::int16_t>(Get16(buf.data() + at + 6));
                if (code == cmdPlayerMoved) ++movesSeen;
                if (code == cmdPlayerLeft && buf[at + 8] == slow.info.Player) gone = true;
                at += len;
            }
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(at));
        }
    });
    Bytes batch;
    for (int i = 0; i < 500; ++i) {
        // Each batch is 500 requests to move into room 1, where the mover already is. The test
        // still expects these to be broadcast to both clients.
        Bytes f = mover.Frame(cmdChangeRoom, Bytes{1});
        batch.insert(batch.end(), f.begin(), f.end());
    }
    long sent = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!gone && !failed && std::chrono::steady_clock::now() < deadline) {
        // Writing stops while more than 1000 moves are unread by the mover, so only slow's queue,
        // which is never drained, can reach the limit.
        if (movesSeen + 1000 < sent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // pacing only
            continue;
        }
        mover.SendRaw(batch);
        sent += 500;
    }
    reader.join();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(failed);
    // The mover itself was never in trouble.
    mover.RequestByte(cmdPlayerStats, mover.info.Player);
    // The mover is still answered after slow is dropped.
    EXPECT_EQ(Code(mover.ReadUntil(cmdPlayerStats)), cmdPlayerStats);
}

}  // namespace
}  // namespace orvane::server::test
