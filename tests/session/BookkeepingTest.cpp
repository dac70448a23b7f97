/*
 * Tests the room and player lists of TClient through TFakeClient. The fixture adds two rooms and
 * three players and only then binds tracing handlers, so the trace shows only what the test body
 * raised. A rejected call must throw EOrvaneError with its exact text and leave the lists as they
 * were. Adds append, deletes close the gap, and lookups by id give -1 or an empty name for unknown
 * ids. Of the calls made here, only DoChangeRoom raises an event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "FakeClient.h"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TFakeClient;
using testing::TTrace;

// Rooms (1 "Lobby", 2 "Kitchen"); players Ann (7, room 1), Bob (9, room 2), Cid (200, room 2).
class Bookkeeping : public ::testing::Test {
  protected:
    void SetUp() override {
        c = std::make_unique<TFakeClient>(trace);
        c->DoAddRoom(1, "Lobby");
        c->DoAddRoom(2, "Kitchen");
        c->DoAddPlayer(7, 1, "Ann");
        c->DoAddPlayer(9, 2, "Bob");
        c->DoAddPlayer(200, 2, "Cid");
        // This is bound last so that the adds above leave nothing in the trace.
        c->TraceEvents();
    }

    // Reads names by index, so the order after deletions is checked as well.
    std::vector<std::string> PlayerNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < c->PlayerCount(); ++i) names.push_back(c->PlayerName(i));
        return names;
    }
    std::vector<int> RoomIds() const {
        std::vector<int> ids;
        for (int i = 0; i < c->RoomCount(); ++i) ids.push_back(c->RoomIdAt(i));
        return ids;
    }

    TTrace trace;
    std::unique_ptr<TFakeClient> c;
};

// Describes one rejected call: a label for SCOPED_TRACE, the call itself, and the exact message
// expected.
struct TBadCall {
    const char* name;
    std::function<void(TClient&)> call;
    const char* text;
};

TEST_F(Bookkeeping, RejectsInconsistentInputWithExactTextAndChangesNothing) {
    const TBadCall cases[] = {
        {"add player 0", [](TClient& s) { s.DoAddPlayer(0, 1, "x"); },
         "DoAddPLayer tried to add a playerid=0"},
        {"add duplicate player", [](TClient& s) { s.DoAddPlayer(7, 2, "x"); },
         "DoAddPLayer tried to add a a duplicate ID=7"},
        {"add duplicate 200", [](TClient& s) { s.DoAddPlayer(200, 1, "x"); },
         "DoAddPLayer tried to add a a duplicate ID=200"},
        {"add room 0", [](TClient& s) { s.DoAddRoom(0, "x"); },
         "DoAddRoom tried to add a RoomId=0"},
        {"add duplicate room", [](TClient& s) { s.DoAddRoom(2, "x"); },
         "DoAddRoom tried to add a a duplicate ID=2"},
        {"move player 0", [](TClient& s) { s.DoChangeRoom(0, 0); }, "DoChangeRoom With playerid=0"},
        {"move unlisted player", [](TClient& s) { s.DoChangeRoom(255, 0); },
         "DoChangeRoom with invalid PlayerID ID=255"},
        {"move to room 0", [](TClient& s) { s.DoChangeRoom(7, 0); },
         "DoChangeRoom With NewRoomid=0"},
        {"move to unlisted room", [](TClient& s) { s.DoChangeRoom(7, 250); },
         "DoChangeRoom with invalid NewRoomID ID=250"},
        {"delete player 0", [](TClient& s) { s.DoDeletePlayer(0); },
         "DoDeletePlayer With playerid=0"},
        {"delete unlisted player", [](TClient& s) { s.DoDeletePlayer(8); },
         "DoDeletePlayer with invalid PlayerID ID=8"},
        {"delete room 0", [](TClient& s) { s.DoDeleteRoom(0); }, "DoDeleteRoom With Roomid=0"},
        {"delete unlisted room", [](TClient& s) { s.DoDeleteRoom(3); },
         "DoDeleteRoom with invalid RoomID ID=3"},
    };
    // All cases share one fixture, so a case that changed state would also break the checks of
    // every later case.
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        try {
            bad.call(*c);
            ADD_FAILURE() << "no exception";
        } catch (const EOrvaneError& e) {
            EXPECT_STREQ(e.what(), bad.text);
            EXPECT_STREQ(e.ClassName(), "Exception");
        }
        EXPECT_THAT(PlayerNames(), ElementsAre("Ann", "Bob", "Cid"));
        // TPlayerKey takes the room first and the player second, so Ann in room 1 is (1, 7).
        EXPECT_EQ(c->PlayerKey(0), TPlayerKey(1, 7));
        EXPECT_THAT(RoomIds(), ElementsAre(1, 2));
    }
    // Rejected calls raise no event.
    EXPECT_THAT(trace.Calls, IsEmpty());
}

TEST_F(Bookkeeping, ListsAppendAndCloseGapsWithoutEvents) {
    // DoAddRoom returns the new index: two rooms are listed, so Attic lands at 2.
    EXPECT_EQ(c->DoAddRoom(5, "Attic"), 2);
    c->DoAddPlayer(3, 5, "Dee");
    // Dee is appended after the three fixture players, at index 3.
    EXPECT_EQ(c->PlayerKey(3), TPlayerKey(5, 3));
    EXPECT_EQ(c->PlayerRoom(3), 5);

    c->DoDeletePlayer(9);
    EXPECT_THAT(PlayerNames(), ElementsAre("Ann", "Cid", "Dee"));
    // Removing Bob at index 1 moves Dee from index 3 to index 2.
    EXPECT_EQ(c->FindPlayer(3), 2);
    c->DoDeleteRoom(1);
    EXPECT_THAT(RoomIds(), ElementsAre(2, 5));
    EXPECT_EQ(c->RoomName(0), "Kitchen");

    // A player may name a room that is not listed, and deleting a room leaves its players.
    c->DoAddPlayer(4, 77, "Eve");
    EXPECT_EQ(c->PlayerNameById(7), "Ann");
    // Ann still names room 1, which was deleted above.
    EXPECT_EQ(c->PlayerRoom(c->FindPlayer(7)), 1);
    EXPECT_THAT(trace.Calls, IsEmpty());
}

TEST_F(Bookkeeping, Queries) {
    EXPECT_EQ(c->FindPlayer(9), 1);
    EXPECT_EQ(c->FindPlayer(2), -1);  // 2 is a room, not a player
    EXPECT_EQ(c->FindPlayer(0), -1);
    EXPECT_EQ(c->FindRoom(2), 1);
    EXPECT_EQ(c->FindRoom(9), -1);
    EXPECT_EQ(c->PlayerNameById(200), "Cid");
    // Unknown ids give an empty name, while an index out of range throws, as the checks below
    // show.
    EXPECT_EQ(c->PlayerNameById(8), "");
    EXPECT_EQ(c->RoomNameById(2), "Kitchen");
    EXPECT_EQ(c->RoomNameById(3), "");

    TPlayerSet kitchen;
    kitchen.Include(9);
    kitchen.Include(200);
    // Bob and Cid are the two players in room 2, and the sets are compared as a whole.
    EXPECT_EQ(c->PlayersInRoom(2), kitchen);
    c->DoAddRoom(3, "Empty");
    EXPECT_TRUE(c->PlayersInRoom(3).Empty());
    EXPECT_TRUE(c->PlayersInRoom(99).Empty());  // unlisted

    // Index 3 is one past the three players.
    EXPECT_THROW(c->PlayerName(3), EOrvaneError);
    EXPECT_THROW(c->RoomIdAt(-1), EOrvaneError);
}

TEST_F(Bookkeeping, FindScansFromTheLastEntryOnTheLowByte) {
    // Only reachable by editing the lists directly: the answer for a repeated id is the last.
    c->Players.push_back({"Ann again", TPlayerKey(2, 7)});
    // Id 7 is now at indexes 0 and 3, and the answer 3 shows that the scan runs from the end.
    EXPECT_EQ(c->FindPlayer(7), 3);
    EXPECT_EQ(c->PlayerNameById(7), "Ann again");
    c->Rooms.push_back({"Lobby again", 1});
    EXPECT_EQ(c->FindRoom(1), 2);
}

TEST_F(Bookkeeping, ChangeRoomMovesAndRaisesEvent) {
    c->OwnPlayerId = 7;
    c->OwnRoomId = 1;
    RoomId ownRoomSeen = 0;
    auto traced = c->OnPlayerRoomChange;
    // The wrapper records OwnRoomId and checks that the list already shows the new room, then
    // forwards to the tracing handler.
    c->OnPlayerRoomChange = [&](PlayerId p, RoomId from, RoomId to) {
        ownRoomSeen = c->OwnRoomId;
        EXPECT_EQ(c->PlayerRoom(c->FindPlayer(p)), to);
        traced(p, from, to);
    };

    c->DoChangeRoom(9, 1);  // someone else: own room stays
    EXPECT_EQ(c->OwnRoomId, 1);
    c->DoChangeRoom(7, 2);  // the user: own room updated before the event
    EXPECT_EQ(ownRoomSeen, 2);
    EXPECT_EQ(c->OwnRoomId, 2);
    c->DoChangeRoom(7, 2);  // already there: no event
    EXPECT_EQ(c->PlayerKey(0), TPlayerKey(2, 7));

    // Arguments are player, from, to: Bob moved from 2 to 1 and Ann from 1 to 2, and the repeated
    // move added nothing.
    EXPECT_THAT(trace.Calls, ElementsAre("OnPlayerRoomChange(9,2,1)", "OnPlayerRoomChange(7,1,2)"));
}

}  // namespace
}  // namespace orvane
