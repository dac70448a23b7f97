#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "FakeClient.h"

namespace orvane {
namespace {

using ::testing::ElementsAre;
using testing::TFakeClient;
using testing::TTrace;

std::unique_ptr<TFakeClient> NewConnected(TTrace& trace, bool callBeginDestroy = true) {
    auto c = std::make_unique<TFakeClient>(trace, callBeginDestroy);
    c->DoAddRoom(1, "Lobby");
    c->DoAddPlayer(1, 1, "Ann");
    c->DoAddPlayer(9, 1, "Bob");
    c->OwnPlayerId = 1;
    c->OwnRoomId = 1;
    c->Connected = true;
    c->TraceEvents();
    return c;
}

TEST(Lifecycle, DoDisconnectReportsTheEndAndLeavesTheSessionToItsOwner) {
    TTrace trace;
    auto c = NewConnected(trace);
    bool connectedAtStatus = true;
    TClient* ended = nullptr;
    c->OnStatus = [&](int s, const std::string& t) {
        connectedAtStatus = c->Connected;
        trace.Add("OnStatus(" + std::to_string(s) + "," + t + ")");
    };
    c->OnEnded = [&](TClient& sender) {
        ended = &sender;
        trace.Add("OnEnded");
    };
    c->Disconnect();
    EXPECT_THAT(trace.Calls, ElementsAre("Disconnect", "DoDisconnect",
                                         "OnStatus(5,Client Disconnected)", "OnEnded"));
    EXPECT_FALSE(connectedAtStatus);
    EXPECT_EQ(ended, c.get());
    EXPECT_EQ(trace.Destroyed, 0);
    // Freeing an ended session reports nothing more.
    c.reset();
    EXPECT_EQ(trace.Destroyed, 1);
    EXPECT_EQ(trace.Calls.back(), "~TFakeClient");
}

TEST(Lifecycle, DestroyingReportsTheEndOnceOnlyWhenConnected) {
    struct TCase {
        const char* name;
        bool connected;
        bool callBeginDestroy;
        std::vector<std::string> calls;
    };
    const TCase cases[] = {
        {"connected",
         true,
         true,
         {"DoDisconnect", "OnStatus(5,Client Disconnected)", "~TFakeClient"}},
        // A session that leaves it to the base destructor still reports, through the base body.
        // Never OnEnded: the owner is the one freeing it.
        {"connected, base only", true, false, {"~TFakeClient", "OnStatus(5,Client Disconnected)"}},
        {"not connected", false, true, {"~TFakeClient"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TTrace trace;
        auto owned = NewConnected(trace, tc.callBeginDestroy);
        TFakeClient* c = owned.get();
        c->Connected = tc.connected;
        bool destroyingAtStatus = false;
        c->OnStatus = [&trace, &destroyingAtStatus, c](int s, const std::string& t) {
            destroyingAtStatus = c->Destroying;
            trace.Add("OnStatus(" + std::to_string(s) + "," + t + ")");
        };
        owned.reset();
        EXPECT_EQ(trace.Calls, tc.calls);
        EXPECT_EQ(trace.Destroyed, 1);
        EXPECT_EQ(destroyingAtStatus, tc.connected);
    }
}

// The end reaches an owner that frees the session at once, from either handler; the session
// touches nothing of itself afterwards (the sanitizer runs check that).
TEST(Lifecycle, OwnerMayFreeTheSessionInsideTheEndHandlers) {
    for (bool inStatus : {true, false}) {
        SCOPED_TRACE(inStatus ? "in OnStatus" : "in OnEnded");
        TTrace trace;
        auto c = NewConnected(trace);
        c->OnStatus = [&](int s, const std::string&) {
            if (s == ssDisconnected && inStatus) c.reset();
        };
        c->OnEnded = [&](TClient&) { c.reset(); };
        c->Disconnect();
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(trace.Destroyed, 1);
    }
}

// The owner reacting to an event by ending the session: the operation that raised it must not
// touch the freed session afterwards, and the running handler must keep its captured state.
TEST(Lifecycle, HandlerEndingTheSessionStopsTheRaisingOperation) {
    struct TCase {
        const char* name;
        std::function<void(TFakeClient&)> raise;
        std::vector<std::string> calls;
    };
    const TCase cases[] = {
        {"joined",
         [](TFakeClient& s) { s.PlayerJoined(12, 1, "Cid"); },
         {"event", "Disconnect", "DoDisconnect", "~TFakeClient", "handler done"}},
        {"left",
         [](TFakeClient& s) { s.PlayerLeft(9); },
         {"event", "Disconnect", "DoDisconnect", "~TFakeClient", "handler done"}},
        {"room deleted",
         [](TFakeClient& s) { s.RoomDeleted(1); },
         {"event", "Disconnect", "DoDisconnect", "~TFakeClient", "handler done"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        TTrace trace;
        auto owned = NewConnected(trace);
        TFakeClient* c = owned.get();
        c->OnStatus = nullptr;
        // The owner frees the session as soon as it hears of the end.
        c->OnEnded = [&owned](TClient&) { owned.reset(); };
        const std::string capture(100, 'x');  // large enough to live outside the slot
        auto endSession = [&trace, c, capture]() {
            trace.Add("event");
            c->Disconnect();
            trace.Add(capture.size() == 100 ? "handler done" : "capture lost");
        };
        c->OnPlayer = [endSession](TPlayerAction, PlayerId, RoomId, const std::string&) {
            endSession();
        };
        c->OnRoom = [endSession](TRoomAction, RoomId, const std::string&) { endSession(); };
        tc.raise(*c);
        EXPECT_EQ(trace.Calls, tc.calls);
        EXPECT_EQ(trace.Destroyed, 1);
    }
}

}  // namespace
}  // namespace orvane
