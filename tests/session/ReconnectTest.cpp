#include <gtest/gtest.h>

#include <vector>

#include "FakeClient.h"
#include "session/Reconnect.h"
#include "util/Errors.h"

namespace orvane {
namespace {

// How the session ended, then what each attempt reports; the clock moves by hand.
struct PolicyCase {
    const char* what;
    TEndReason end;
    std::vector<int> attemptErrors;  // one per attempt that fails, in order
    bool cancelAfterFirst;
    int expectAttempts;         // attempts started in all
    bool expectStillScheduled;  // another one waits at the end
};

TEST(ReconnectPolicy, ComesBackOnlyAfterAnEndItDidNotAskForUntilRefusedOrCancelled) {
    const PolicyCase cases[] = {
        {"lost connection, back at the third try",
         TEndReason::ConnectionLost,
         {errors::ConnectionRefused, errors::HostSilent},
         false,
         3,
         false},
        {"server restart, back at once", TEndReason::ServerClosed, {}, false, 1, false},
        {"silent server, still away",
         TEndReason::ServerSilent,
         {errors::ClientFailure, errors::ClientFailure},
         false,
         3,
         false},
        {"kick: never", TEndReason::Kicked, {}, false, 0, false},
        {"own leave: never", TEndReason::Left, {}, false, 0, false},
        {"refused login on the way back",
         TEndReason::ConnectionLost,
         {errors::WrongPassword},
         false,
         1,
         false},
        {"full server on the way back",
         TEndReason::ServerClosed,
         {errors::ServerFull},
         false,
         1,
         false},
        {"cancelled while waiting",
         TEndReason::ConnectionLost,
         {errors::ConnectionRefused},
         true,
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TReconnectPolicy policy;
        std::int64_t now = 1000;
        policy.SessionEnded(c.end, now);
        int attempts = 0;
        std::size_t failures = 0;
        for (int step = 0; step < 200 && policy.Active(); ++step) {
            now += 500;
            if (!policy.Due(now)) continue;
            ++attempts;
            if (failures < c.attemptErrors.size()) {
                policy.AttemptFailed(c.attemptErrors[failures++], now);
                if (c.cancelAfterFirst) policy.Cancel();
            } else {
                policy.Connected();
            }
        }
        EXPECT_EQ(attempts, c.expectAttempts);
        EXPECT_EQ(policy.Active(), c.expectStillScheduled);
    }
}

TEST(ReconnectPolicy, PausesDoubleFromOneSecondUpToThirty) {
    TReconnectPolicy policy;
    std::int64_t now = 0;
    ASSERT_TRUE(policy.SessionEnded(TEndReason::ConnectionLost, now));
    std::vector<int> pauses;
    for (int i = 0; i < 8; ++i) {
        pauses.push_back(policy.DelayMs());
        EXPECT_FALSE(policy.Due(policy.DueAt() - 1));
        now = policy.DueAt();
        ASSERT_TRUE(policy.Due(now));
        EXPECT_FALSE(policy.Due(now));  // one attempt per pause
        policy.AttemptFailed(errors::ConnectionRefused, now);
    }
    EXPECT_EQ(pauses, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    EXPECT_EQ(policy.Attempts(), 8);

    // Back, then lost again: the pauses start from one second.
    ASSERT_TRUE(policy.Due(policy.DueAt()));
    policy.Connected();
    policy.SessionEnded(TEndReason::ServerClosed, now);
    EXPECT_EQ(policy.DelayMs(), 1000);
}

TEST(ReconnectPolicy, SwitchedOffItNeverSchedulesAndStopsAWaitingOne) {
    TReconnectPolicy policy;
    policy.SetEnabled(false);
    EXPECT_FALSE(policy.SessionEnded(TEndReason::ConnectionLost, 0));
    EXPECT_FALSE(policy.Due(60000));
    policy.SetEnabled(true);
    ASSERT_TRUE(policy.SessionEnded(TEndReason::ConnectionLost, 0));
    policy.SetEnabled(false);
    EXPECT_FALSE(policy.Due(60000));
}

TEST(ReconnectPolicy, EveryUnaskedEndHasWordsAndTheOwnLeaveNone) {
    for (TEndReason r : {TEndReason::Kicked, TEndReason::ServerClosed, TEndReason::ConnectionLost,
                         TEndReason::ServerSilent})
        EXPECT_FALSE(EndReasonText(r).empty());
    EXPECT_EQ(EndReasonText(TEndReason::Left), "");
    EXPECT_EQ(EndReasonText(TEndReason::None), "");
    EXPECT_EQ(ReconnectWaitText(4000), "Reconnecting in 4 s...");
}

TEST(RoomToRejoin, FindsTheRoomByNameThenByIdAndNothingWhenAlreadyThere) {
    testing::TTrace trace;
    testing::TFakeClient s(trace);
    s.DoAddRoom(1, "Lobby");
    s.DoAddRoom(2, "Music");
    s.DoAddRoom(7, "Games");
    s.OwnRoomId = 1;
    EXPECT_EQ(RoomToRejoin(s, 3, "Music"), 2);  // renumbered after a restart
    EXPECT_EQ(RoomToRejoin(s, 7, "Gone"), 7);   // renamed, same number
    EXPECT_EQ(RoomToRejoin(s, 9, "Gone"), 0);   // deleted
    EXPECT_EQ(RoomToRejoin(s, 1, "Lobby"), 0);  // the server put us there already
}

}  // namespace
}  // namespace orvane
