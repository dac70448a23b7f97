// The menus' commands for a session and a tree node, without a window.

#include <gtest/gtest.h>

#include <optional>

#include "FakeClient.h"
#include "ui/MenuState.h"

using namespace orvane;
using namespace orvane::ui;
using orvane::testing::TFakeClient;
using orvane::testing::TTrace;

namespace {

// The lobby (1) with the user (1), the room "Zoo" (2) with player 7, the empty room 3.
struct MenuState : ::testing::Test {
    // The fake session takes the trace, so the trace is declared first; members are built in
    // declaration order, which makes it exist before the session does.
    TTrace trace;
    TFakeClient session{trace};
    void SetUp() override {
        // Rooms are added before the players that join them: player 1 "me" goes into room 1 and
        // player 7 "Peer" into room 2, while room 3 stays empty.
        session.DoAddRoom(1, "Lobby");
        session.DoAddRoom(2, "Zoo");
        session.DoAddRoom(3, "Empty");
        session.DoAddPlayer(1, 1, "me");
        session.DoAddPlayer(7, 2, "Peer");
        // These own ids make Room(1) and Player(1, 1) the "own" rows in the tables below; every
        // other room or player counts as elsewhere.
        session.OwnPlayerId = 1;
        session.OwnRoomId = 1;
        session.Connected = true;
    }
};

// None means nothing is selected, for example a click on empty space in the tree.
constexpr std::optional<TPlayerKey> None = std::nullopt;
// A default key is the server node, as the PlayerKey test checks with IsServer.
constexpr std::optional<TPlayerKey> Server = TPlayerKey();
// Player id 0 marks a room node, so Room(5) is TPlayerKey(5, 0), which IsRoom.
constexpr std::optional<TPlayerKey> Room(RoomId r) { return TPlayerKey(r, 0); }
constexpr std::optional<TPlayerKey> Player(RoomId r, PlayerId p) { return TPlayerKey(r, p); }

}  // namespace

// No session is needed here: the connect commands are the only enabled items, Disconnect is
// hidden, and the session commands stay visible but disabled.
TEST(MenuStateAlone, DisconnectedOffersOnlyTheConnectCommands) {
    const TMenuState m = TMenuState::Disconnected();
    EXPECT_TRUE(m.ConnectServer.Visible && m.ConnectServer.Enabled);
    EXPECT_TRUE(m.ConnectLoopBack.Visible && m.ConnectLoopBack.Enabled);
    EXPECT_FALSE(m.Disconnect.Visible);
    for (const TItemState& item :
         {m.ChangeRoom, m.PlayerStats, m.AdminLogin, m.CreateRoom, m.DeleteRoom, m.KickPlayer,
          m.ChangePassword, m.ChangeAdminPassword, m.SaveRooms}) {
        EXPECT_TRUE(item.Visible);
        EXPECT_FALSE(item.Enabled);
    }
    EXPECT_FALSE(m.PopupOpens);
}

TEST_F(MenuState, ConnectedCommandsFollowAdminRights) {
    // Both rights are checked on the same fixture with nothing selected: AdminLogin is enabled
    // only while not admin, and the four admin commands only while admin.
    for (bool admin : {false, true}) {
        session.IsAdmin = admin;
        const TMenuState m = TMenuState::Connected(session, None);
        EXPECT_FALSE(m.ConnectServer.Visible);
        EXPECT_FALSE(m.ConnectLoopBack.Visible);
        EXPECT_TRUE(m.Disconnect.Visible);
        EXPECT_EQ(m.AdminLogin.Enabled, !admin);
        for (const TItemState& item :
             {m.CreateRoom, m.ChangePassword, m.ChangeAdminPassword, m.SaveRooms})
            EXPECT_EQ(item.Enabled, admin);
    }
}

// In each row only the node and the admin flag change. The other flags are the expected Enabled
// states, in the order of the struct fields.
TEST_F(MenuState, SelectionRules) {
    struct Case {
        const char* what;
        std::optional<TPlayerKey> node;
        bool admin;
        bool deleteRoom, kickPlayer, changeRoom, playerStats;
    } cases[] = {
        {"nothing", None, true, false, false, false, false},
        {"server", Server, true, false, false, false, false},
        {"own room", Room(1), false, false, false, false, false},
        {"own room, admin", Room(1), true, false, false, false, false},
        {"other room", Room(2), false, false, false, true, false},
        {"empty room", Room(3), false, false, false, true, false},
        {"empty room, admin", Room(3), true, true, false, true, false},
        {"occupied room, admin", Room(2), true, false, false, true, false},
        {"own player", Player(1, 1), false, false, false, false, true},
        {"player elsewhere", Player(2, 7), false, false, false, true, true},
        {"player elsewhere, admin", Player(2, 7), true, false, true, true, true},
    };
    for (const auto& c : cases) {
        // All rows run in one test, so the row name is attached to any failure to show which case
        // broke.
        SCOPED_TRACE(c.what);
        session.IsAdmin = c.admin;
        const TMenuState m = TMenuState::Connected(session, c.node);
        EXPECT_EQ(m.DeleteRoom.Enabled, c.deleteRoom);
        EXPECT_EQ(m.KickPlayer.Enabled, c.kickPlayer);
        EXPECT_EQ(m.ChangeRoom.Enabled, c.changeRoom);
        EXPECT_EQ(m.PlayerStats.Enabled, c.playerStats);
    }
}

// Popup rows: for a non-admin, empty space opens no popup. CreateRoom shows for every admin row.
// Volume and Mute locally show only for player 7.
TEST_F(MenuState, PopupItems) {
    struct Case {
        const char* what;
        std::optional<TPlayerKey> node;
        bool admin;
        bool open, create, change, changeEnabled, del, kick, stats, volume;
    } cases[] = {
        {"empty space", None, false, false, false, false, false, false, false, false, false},
        {"empty space, admin", None, true, true, true, false, false, false, false, false, false},
        {"server, admin", Server, true, true, true, false, false, false, false, false, false},
        {"own room", Room(1), false, true, false, true, false, false, false, false, false},
        {"empty room, admin", Room(3), true, true, true, true, true, true, false, false, false},
        {"occupied room, admin", Room(2), true, true, true, true, true, false, false, false, false},
        {"own player", Player(1, 1), false, true, false, true, false, false, false, true, false},
        {"player elsewhere", Player(2, 7), false, true, false, true, true, false, false, true,
         true},
        {"player, admin", Player(2, 7), true, true, true, true, true, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        session.IsAdmin = c.admin;
        const TMenuState m = TMenuState::Connected(session, c.node);
        EXPECT_EQ(m.PopupOpens, c.open);
        EXPECT_EQ(m.PopupCreateRoom.Visible, c.create);
        EXPECT_EQ(m.PopupChangeRoom.Visible, c.change);
        EXPECT_EQ(m.PopupChangeRoom.Enabled, c.changeEnabled);
        EXPECT_EQ(m.PopupDeleteRoom.Visible, c.del);
        EXPECT_EQ(m.PopupKickPlayer.Visible, c.kick);
        EXPECT_EQ(m.PopupPlayerStats.Visible, c.stats);
        EXPECT_EQ(m.PopupVolume.Visible, c.volume);
        EXPECT_EQ(m.PopupMuteLocally.Visible, c.volume);
        // Nobody is muted yet, so the mute item is unticked in every row.
        EXPECT_FALSE(m.PopupMuteLocally.Checked);
    }
    // "Mute locally" is ticked for a player the user muted.
    session.SetPlayerMuted(7, true);
    EXPECT_TRUE(TMenuState::Connected(session, Player(2, 7)).PopupMuteLocally.Checked);
}

// A key is a room part and a player part. Player 0 makes it a room node, and a default key is the
// server node.
TEST(PlayerKey, NamesItsPartsAndPacksBothWays) {
    const TPlayerKey player(3, 200);
    EXPECT_EQ(player.Room(), 3);
    EXPECT_EQ(player.Player(), 200);
    EXPECT_TRUE(player.IsPlayer());
    EXPECT_TRUE(TPlayerKey(5, 0).IsRoom());
    EXPECT_TRUE(TPlayerKey().IsServer());
    // Packing round-trips with 255 in either part, so a full part never spills into the other.
    for (TPlayerKey k : {TPlayerKey(), TPlayerKey(255, 0), TPlayerKey(0, 255), player})
        EXPECT_EQ(TPlayerKey::Unpacked(k.Packed()), k);
}
