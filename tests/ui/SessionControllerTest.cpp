// The session controller alone: who owns the session, when it is freed, and what reaches the
// window through the signals.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeClient.h"
#include "ui/Fakes.h"
#include "ui/SessionController.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;
using orvane::testing::TFakeClient;
using orvane::testing::TTrace;

namespace {

// A fake server session whose frame handling can run a test's code while it is on the stack.
class THookedClient : public TFakeClient {
  public:
    using TFakeClient::TFakeClient;
    void ProcessMessages() override {
        TFakeClient::ProcessMessages();
        if (DuringProcess) DuringProcess();
    }
    std::function<void()> DuringProcess;
};

void RunPosted() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class SessionController : public ::testing::Test {
  protected:
    // Starts a fake session that answers like a server; returns it, owned by the controller.
    THookedClient* Start() {
        auto owned = std::make_unique<THookedClient>(trace);
        THookedClient* s = owned.get();
        s->AnswerLikeAServer = true;
        controller->StartSession(std::move(owned));
        return s;
    }

    TFakeDevices devices;
    TTrace trace;
    std::unique_ptr<TSessionController> controller = std::make_unique<TSessionController>(devices);
};

// Each way a session ends: the end is shown while the session still exists, the controller
// lets go of it at once, and it is freed exactly once, never while a call into it runs.
TEST_F(SessionController, AnEndedSessionIsFreedOnceAfterTheCallThatEndedIt) {
    struct TCase {
        const char* name;
        std::function<void(TSessionController&, THookedClient&)> end;
        int freedRightAfter;  // destructions when end() has returned, before posted calls
    };
    const TCase cases[] = {
        {"the user leaves", [](TSessionController& c, THookedClient&) { c.Disconnect(); }, 1},
        {"the program closes", [](TSessionController& c, THookedClient&) { c.EndForClose(); }, 1},
        {"the server removes the user",
         [](TSessionController& c, THookedClient& s) {
             s.KickOnProcess = true;
             c.PostSessionData();
             RunPosted();
         },
         1},
        // A request made past the controller (the window's menu commands) that ends it: freed
        // from a posted call, not under the request.
        {"a request ends it", [](TSessionController&, THookedClient& s) { s.PlayerLeft(1); }, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        trace = {};
        controller = std::make_unique<TSessionController>(devices);
        THookedClient* s = Start();
        ASSERT_TRUE(controller->IsConnected());
        int freedAtStatus = -1;
        bool listedAtStatus = true;
        QObject::connect(controller.get(), &TSessionController::statusChanged,
                         [&](int state, const std::string&) {
                             if (state != ssDisconnected) return;
                             freedAtStatus = trace.Destroyed;
                             listedAtStatus = controller->HasSession();
                         });
        tc.end(*controller, *s);
        EXPECT_EQ(freedAtStatus, 0);
        EXPECT_FALSE(listedAtStatus);
        EXPECT_FALSE(controller->HasSession());
        EXPECT_EQ(trace.Destroyed, tc.freedRightAfter);
        RunPosted();
        EXPECT_EQ(trace.Destroyed, 1);
        controller.reset();
        EXPECT_EQ(trace.Destroyed, 1);
    }
}

// The end comes while a frame is being handled and a nested event loop runs inside that
// handling (a box, a dialog): the session stays alive until the frame's call has returned.
TEST_F(SessionController, ASessionEndedDuringItsFrameLivesUntilTheFrameReturns) {
    THookedClient* s = Start();
    int freedInside = -1;
    s->DuringProcess = [&] {
        controller->Disconnect();
        RunPosted();  // the posted free comes round here
        freedInside = trace.Destroyed;
    };
    controller->PostSessionData();
    RunPosted();
    EXPECT_EQ(freedInside, 0);
    EXPECT_EQ(trace.Destroyed, 1);
    EXPECT_FALSE(controller->HasSession());
}

TEST_F(SessionController, ASecondSessionIsRefusedAndFreedAtOnce) {
    Start();
    TTrace other;
    controller->StartSession(std::make_unique<TFakeClient>(other));
    controller->AdoptSession(std::make_unique<TFakeClient>(other));
    EXPECT_EQ(other.Destroyed, 2);
    EXPECT_EQ(other.Calls, (std::vector<std::string>{"~TFakeClient", "~TFakeClient"}));
    EXPECT_TRUE(controller->IsConnected());
    EXPECT_EQ(trace.Destroyed, 0);
}

// The controller going away leaves a connected session (its end is reported no more: whoever
// listened may be half gone) and frees it.
TEST_F(SessionController, DestroyingTheControllerLeavesAndFreesTheSession) {
    Start();
    int statuses = 0;
    QObject::connect(controller.get(), &TSessionController::statusChanged,
                     [&](int, const std::string&) { ++statuses; });
    controller.reset();
    EXPECT_EQ(trace.Destroyed, 1);
    EXPECT_EQ(statuses, 0);
    EXPECT_NE(std::find(trace.Calls.begin(), trace.Calls.end(), "Disconnect"), trace.Calls.end());
    EXPECT_EQ(trace.Calls.back(), "~TFakeClient");
}

TEST_F(SessionController, EventsReachTheSignalsWithTheirActions) {
    THookedClient* s = Start();
    std::vector<std::string> seen;
    QObject::connect(
        controller.get(), &TSessionController::playerEvent,
        [&](TPlayerAction a, PlayerId p, RoomId r, const std::string& n) {
            seen.push_back(std::string(a == TPlayerAction::Joined ? "joined " : "left ") +
                           std::to_string(p) + " " + std::to_string(r) + " " + n);
        });
    QObject::connect(
        controller.get(), &TSessionController::roomEvent,
        [&](TRoomAction a, RoomId r, const std::string& n) {
            seen.push_back(std::string(a == TRoomAction::Created ? "created " : "deleted ") +
                           std::to_string(r) + " " + n);
        });
    QObject::connect(controller.get(), &TSessionController::playerStats,
                     [&](const std::string& name, const TPlayerStatsReply& r, bool) {
                         seen.push_back("stats " + name + " " + std::to_string(r.PlayerId));
                     });
    s->PlayerJoined(7, 2, "Cid");
    s->CreateRoom("Attic");
    s->RoomDeleted(3);
    s->RequestPlayerStats(7);
    s->RequestPlayerStats(9);  // nobody of that id: no stats shown
    s->PlayerLeft(7);
    EXPECT_EQ(seen, (std::vector<std::string>{"joined 7 2 Cid", "created 3 Attic",
                                              "deleted 3 Attic", "stats Cid 7", "left 7 2 "}));
}

}  // namespace
