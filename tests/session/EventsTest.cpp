/*
 * Tests how TClient raises its notifications, pinning each handler call in order against the list
 * changes and the voice channel calls. Handlers are wrapped so that they can inspect the session
 * at the moment they run and then forward to the tracing handler. When the player who leaves is
 * the user, the session ends through DoDisconnect, OnStatus and OnEnded but is not freed. TearDown
 * frees it and checks that it was destroyed exactly once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "FakeClient.h"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TFakeClient;
using testing::TTrace;

// A connected session: rooms 1 "Lobby" and 2 "Kitchen", the user Ann (1, room 1), Bob (9, room 2).
class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        c = std::make_unique<TFakeClient>(trace);
        c->DoAddRoom(1, "Lobby");
        c->DoAddRoom(2, "Kitchen");
        c->DoAddPlayer(1, 1, "Ann");
        c->DoAddPlayer(9, 2, "Bob");
        c->OwnPlayerId = 1;
        c->OwnRoomId = 1;
        c->Connected = true;
        c->TraceEvents();
    }
    void TearDown() override {
        // OnStatus is unbound first because freeing a connected session reports a status, and the
        // test wrappers capture c, which is being reset.
        c->OnStatus = nullptr;
        c.reset();
        EXPECT_EQ(trace.Destroyed, 1);  // by its owner, once
    }

    TTrace trace;
    std::unique_ptr<TFakeClient> c;
};

TEST_F(Events, PlayerJoinedIsListedBeforeOnPlayerAndChannelOpensAfter) {
    auto traced = c->OnPlayer;
    c->OnPlayer = [&](TPlayerAction a, PlayerId p, RoomId r, const std::string& n) {
        // Cid must already be listed while OnPlayer runs.
        EXPECT_EQ(c->PlayerNameById(p), "Cid");
        traced(a, p, r, n);
    };
    c->PlayerJoined(12, 2, "Cid");
    // Action 0 is a join, and the voice channel opens only after the handler.
    EXPECT_THAT(trace.Calls, ElementsAre("OnPlayer(0,12,2,Cid)", "OpenVoiceChannel(12)"));
    // Cid is appended after Ann and Bob, so index 2 holds room 2 with id 12.
    EXPECT_EQ(c->PlayerKey(2), TPlayerKey(2, 12));
}

TEST_F(Events, PlayerLeftIsStillListedDuringOnPlayer) {
    auto traced = c->OnPlayer;
    c->OnPlayer = [&](TPlayerAction a, PlayerId p, RoomId r, const std::string& n) {
        // Bob must still be at index 1 while OnPlayer runs.
        EXPECT_EQ(c->FindPlayer(p), 1);
        traced(a, p, r, n);
    };
    c->PlayerLeft(9);
    // Action 1 is a leave, reported with an empty name, and room 2 is looked up from the list.
    EXPECT_THAT(trace.Calls, ElementsAre("OnPlayer(1,9,2,)", "CloseVoiceChannel(9)"));
    EXPECT_EQ(c->FindPlayer(9), -1);
    EXPECT_TRUE(c->Connected);
}

TEST_F(Events, PlayerLeftOfTheUserEndsTheSessionButLeavesItToTheOwner) {
    bool listedAtStatus = true, connectedAtStatus = true;
    auto traced = c->OnStatus;
    c->OnStatus = [&](int s, const std::string& t) {
        listedAtStatus = c->FindPlayer(1) >= 0;
        connectedAtStatus = c->Connected;
        traced(s, t);
    };
    c->PlayerLeft(1);
    // The user's departure runs the full end sequence: the player event, channel close,
    // DoDisconnect, status 5, then OnEnded.
    EXPECT_THAT(trace.Calls, ElementsAre("OnPlayer(1,1,1,)", "CloseVoiceChannel(1)", "DoDisconnect",
                                         "OnStatus(5,Client Disconnected)", "OnEnded"));
    EXPECT_FALSE(listedAtStatus);
    EXPECT_FALSE(connectedAtStatus);
    // The session is not freed here; the owner frees it in TearDown.
    EXPECT_EQ(trace.Destroyed, 0);
}

TEST_F(Events, PlayerLeftOfAnUnlistedPlayer) {
    // With OnPlayer bound the lookup of the room fails before anything happens.
    try {
        c->PlayerLeft(5);
        ADD_FAILURE() << "no exception";
    } catch (const EOrvaneError& e) {
        EXPECT_STREQ(e.what(), "PlayerLeft with invalid PlayerID ID=5");
    }
    EXPECT_THAT(trace.Calls, IsEmpty());

    // Unbound, it gets as far as the removal.
    c->OnPlayer = nullptr;
    try {
        c->PlayerLeft(5);
        ADD_FAILURE() << "no exception";
    } catch (const EOrvaneError& e) {
        EXPECT_STREQ(e.what(), "DoDeletePlayer with invalid PlayerID ID=5");
    }
    // The channel closes before the removal throws, and both players stay listed.
    EXPECT_THAT(trace.Calls, ElementsAre("CloseVoiceChannel(5)"));
    EXPECT_EQ(c->PlayerCount(), 2);
}

TEST_F(Events, RoomEventsSeeTheRoomListed) {
    std::vector<int> listed;
    auto traced = c->OnRoom;
    c->OnRoom = [&](TRoomAction a, RoomId r, const std::string& n) {
        // Records the index during the event: Attic at 2 right after it is added, and Kitchen
        // still at 1 before it is removed.
        listed.push_back(c->FindRoom(r));
        traced(a, r, n);
    };
    c->RoomCreated(4, "Attic");
    c->RoomDeleted(2);
    EXPECT_THAT(trace.Calls, ElementsAre("OnRoom(0,4,Attic)", "OnRoom(1,2,Kitchen)"));
    EXPECT_THAT(listed, ElementsAre(2, 1));
    EXPECT_EQ(c->FindRoom(2), -1);

    // An unlisted room is reported with an empty name, then the removal fails.
    EXPECT_THROW(c->RoomDeleted(3), EOrvaneError);
    // The unlisted room reaches OnRoom with an empty name before the throw.
    EXPECT_EQ(trace.Calls.back(), "OnRoom(1,3,)");
}

TEST_F(Events, PassThroughNotifications) {
    bool adminInHandler = false;
    TClient* sender = nullptr;
    c->OnAdmin = [&](TClient& s) {
        sender = &s;
        // IsAdmin is already set when OnAdmin runs, and the handler receives the session itself.
        adminInHandler = c->IsAdmin;
    };
    c->AdminGranted();
    EXPECT_TRUE(adminInHandler);
    EXPECT_EQ(sender, c.get());

    c->ReportError(-50, "Room does not exist");
    c->ReportStatus(3, "Connected");
    c->PasswordChanged();
    c->RoomsSaved();
    TPlayerStatsReply stats;
    stats.PlayerId = 9;
    c->PlayerStatsReceived(stats);
    EXPECT_THAT(trace.Calls,
                ElementsAre("OnError(-50,Room does not exist)", "OnStatus(3,Connected)",
                            "OnPasswordChanged", "OnRoomsSaved", "OnPlayerStats(9)"));
}

TEST_F(Events, UnboundEventsAreSkippedButBookkeepingHappens) {
    c->OnPlayer = nullptr;
    c->OnAdmin = nullptr;
    c->OnError = nullptr;
    c->OnStatus = nullptr;
    c->OnRoom = nullptr;
    c->OnPlayerRoomChange = nullptr;
    c->OnPasswordChanged = nullptr;
    c->OnRoomsSaved = nullptr;
    c->OnPlayerStats = nullptr;
    // OnEnded is also unbound, so the user's departure below leaves only DoDisconnect in the
    // trace.
    c->OnEnded = nullptr;

    c->PlayerJoined(12, 1, "Cid");
    c->RoomCreated(3, "Attic");
    c->DoChangeRoom(1, 3);
    c->RoomDeleted(2);
    c->AdminGranted();
    c->ReportError(-1, "x");
    c->PlayerStatsReceived(TPlayerStatsReply{});
    c->PlayerLeft(9);
    // Cid joined and Bob left, so 2 players remain. Rooms 1, 2 and 3 minus room 2 leave 2 rooms,
    // and the user still moved to room 3.
    EXPECT_EQ(c->PlayerCount(), 2);
    EXPECT_EQ(c->OwnRoomId, 3);
    EXPECT_EQ(c->RoomCount(), 2);
    EXPECT_TRUE(c->IsAdmin);
    EXPECT_THAT(trace.Calls, ElementsAre("OpenVoiceChannel(12)", "CloseVoiceChannel(9)"));

    c->PlayerLeft(1);
    // Without bound handlers, the user's departure still disconnects.
    EXPECT_FALSE(c->Connected);
    EXPECT_THAT(trace.Calls, ElementsAre("OpenVoiceChannel(12)", "CloseVoiceChannel(9)",
                                         "CloseVoiceChannel(1)", "DoDisconnect"));
}

}  // namespace
}  // namespace orvane
