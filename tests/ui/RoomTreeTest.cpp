/*
 * Tests TRoomTree as a mirror of a session: a server node with rooms under it and players under
 * the rooms. Each node carries a key and an image. Siblings are sorted with tvRoomsCompare, which
 * upper-cases ASCII only and compares bytes. The tests also cover removing, moving and
 * talking-icon updates, the right-click popup request, and NameText's fallback for names that are
 * not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "audio/LoopBackClient.h"
#include "ui/RoomTree.h"

using namespace orvane;
using namespace orvane::ui;

namespace {

// A null node gives an empty list, because the loop condition checks node first.
QStringList Children(QTreeWidgetItem* node) {
    QStringList names;
    for (int i = 0; node && i < node->childCount(); ++i) names << node->child(i)->text(0);
    return names;
}

// A loopback session with a second room "Zoo" (2) holding player "Peer" (7) and an empty
// room "Empty" (3); the own player 1 is in the lobby (1).
struct RoomTreeSession : ::testing::Test {
    // The session is connected before the extra rooms and player are added, and the tree is built
    // from the result.
    TLoopBackClient session{"Test player"};
    TRoomTree tree;
    void SetUp() override {
        session.Connect();
        session.DoAddRoom(2, "Zoo");
        session.DoAddRoom(3, "Empty");
        session.DoAddPlayer(7, 2, "Peer");
        tree.Build(session);
    }
};

}  // namespace

TEST(RoomTreeCompare, UpperCasesAsciiOnlyAndComparesBytes) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"alice", "ALICE", 0}, {"apple", "Banana", -1}, {"Banana", "apple", 1},
        {"ab", "abc", -1},     {"abc", "ab", 1},        {"", "", 0},
        {"a_", "A^", 1},      // '_' (95) is above '^' (94) after upper-casing
        {"\xe9", "\xc9", 1},  // only a-z change case
    };
    for (const auto& c : cases)
        EXPECT_EQ(TRoomTree::tvRoomsCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(RoomTree, MirrorsALoopbackSession) {
    TLoopBackClient session("Test player");
    session.Connect();
    TRoomTree tree;
    tree.Build(session);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* server = tree.ServerNode();
    EXPECT_EQ(server->text(0), "Local Loopback Test Server");
    // The server node has the default key. A room's key is its room id with player 0. A player's
    // key is its room id and player id.
    EXPECT_EQ(TRoomTree::NodeKey(server), TPlayerKey());
    EXPECT_EQ(TRoomTree::NodeImage(server), TNodeImage::Server);
    ASSERT_EQ(Children(server), QStringList{"Lobby"});
    QTreeWidgetItem* lobby = server->child(0);
    EXPECT_EQ(TRoomTree::NodeKey(lobby), TPlayerKey(1, 0));
    EXPECT_EQ(TRoomTree::NodeImage(lobby), TNodeImage::Room);
    EXPECT_TRUE(lobby->isExpanded());
    ASSERT_EQ(Children(lobby), QStringList{"Test player"});
    EXPECT_EQ(TRoomTree::NodeKey(lobby->child(0)), TPlayerKey(1, 1));
    EXPECT_EQ(TRoomTree::NodeImage(lobby->child(0)), TNodeImage::Player);
    EXPECT_FALSE(server->icon(0).isNull());
}

TEST_F(RoomTreeSession, SortsSiblingsAfterEveryAdd) {
    EXPECT_EQ(Children(tree.ServerNode()), (QStringList{"Empty", "Lobby", "Zoo"}));
    tree.AddRoomNode(4, "attic");
    // "attic" sorts first because its upper-cased form "ATTIC" is below "EMPTY".
    EXPECT_EQ(Children(tree.ServerNode()), (QStringList{"attic", "Empty", "Lobby", "Zoo"}));
    tree.AddPlayerNode(9, 2, "bob");
    tree.AddPlayerNode(8, 2, "Anna");
    EXPECT_EQ(Children(tree.RoomNode(2)), (QStringList{"Anna", "bob", "Peer"}));
}

TEST_F(RoomTreeSession, RemovingARoomWithPlayersForgetsTheirNodes) {
    // Removing a room also forgets the player nodes under it, so lookups by their ids return null.
    tree.RemoveRoomNode(2);
    EXPECT_EQ(tree.RoomNode(2), nullptr);
    EXPECT_EQ(tree.PlayerNode(7), nullptr);
    // Later events about the vanished player are harmless.
    tree.RemovePlayerNode(7);
    tree.MovePlayerNode(7, 2, 1);
    tree.UpdateTalkIcons(TPlayerSet{}, 2);
    // Room 2 has no node any more, so the add is dropped and no room appears.
    tree.AddPlayerNode(7, 2, "Peer");  // into a room without a node: ignored
    EXPECT_EQ(Children(tree.ServerNode()), (QStringList{"Empty", "Lobby"}));
    EXPECT_EQ(Children(tree.RoomNode(1)), QStringList{"Test player"});
}

TEST_F(RoomTreeSession, TalkIconsFollowTheSetAndAMoveResetsThem) {
    TPlayerSet talking;
    talking.Include(7);
    tree.AddPlayerNode(8, 2, "Quiet");
    tree.UpdateTalkIcons(talking, 2);
    EXPECT_EQ(TRoomTree::NodeImage(tree.PlayerNode(7)), TNodeImage::PlayerTalking);
    EXPECT_EQ(TRoomTree::NodeImage(tree.PlayerNode(8)), TNodeImage::Player);
    // Another room's update leaves these icons alone.
    tree.UpdateTalkIcons(TPlayerSet{}, 1);
    EXPECT_EQ(TRoomTree::NodeImage(tree.PlayerNode(7)), TNodeImage::PlayerTalking);

    tree.UpdateTalkIcons(talking, 2);
    // A moved player gets a new node under the target room, with the new key and the plain player
    // image.
    tree.MovePlayerNode(7, 2, 3);
    QTreeWidgetItem* moved = tree.PlayerNode(7);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->text(0), "Peer");
    EXPECT_EQ(moved->parent(), tree.RoomNode(3));
    EXPECT_EQ(TRoomTree::NodeKey(moved), TPlayerKey(3, 7));
    EXPECT_EQ(TRoomTree::NodeImage(moved), TNodeImage::Player);
}

TEST_F(RoomTreeSession, RightClickSelectsTheNodeAndAsksForThePopup) {
    tree.resize(240, 300);
    tree.show();
    QList<QTreeWidgetItem*> asked;
    QObject::connect(&tree, &TRoomTree::roomPopupRequested,
                     [&](QTreeWidgetItem* node, const QPoint&) { asked << node; });
    const QPoint onPeer = tree.visualItemRect(tree.PlayerNode(7)).center();
    QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, onPeer);
    // PopupEnabled is off by default, so a right click selects but asks for nothing.
    EXPECT_TRUE(asked.isEmpty()) << "no popup without a session";
    tree.PopupEnabled = true;
    QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, onPeer);
    // A point near the bottom of the 300 px viewport that the test expects to be below every row.
    // The request still fires, with a null node.
    QTest::mouseClick(tree.viewport(), Qt::RightButton, {}, QPoint(200, 290));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0], tree.PlayerNode(7));
    EXPECT_EQ(asked[1], nullptr);
    // The second click hit no item and did not change the current item.
    EXPECT_EQ(tree.currentItem(), tree.PlayerNode(7));
}

TEST(RoomTreeNames, InvalidUtf8ShowsAsLatin1) {
    EXPECT_EQ(NameText("J\xc3\xbcrgen"), QString::fromUtf8("J\xc3\xbcrgen"));
    // The byte 0xfc is not valid UTF-8 here, so it is read as Latin-1, giving the same text as the
    // UTF-8 form.
    EXPECT_EQ(NameText("J\xfcrgen"), QString::fromUtf8("J\xc3\xbcrgen"));
}
