/*
 * Checks TReconnectPolicy, which is driven by the time in milliseconds passed to each call.
 * SessionEnded decides from the end reason whether to wait. Due is polled and returns true once
 * when the pause has run out, and the caller then reports AttemptFailed or Connected, which either
 * schedules the next, longer pause or stops waiting. Pauses double from 1 s to a 30 s cap, are
 * spread by a draw from the random source given to the constructor, and start afresh after a long
 * session or the user's Cancel. The text helpers and RoomToRejoin are checked too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "FakeClient.h"
#include "session/Reconnect.h"
#include "util/Errors.h"

namespace orvane {
namespace {

// The middle of the spread: every pause as long as it is named.
double NoSpread() { return 0.5; }

// How the session ended, then what each attempt reports; the clock moves by hand.
struct PolicyCase {
    const char* what;
    TEndReason end;
    std::vector<int> attemptErrors;  // one per attempt that fails, in order
    // When set, Cancel follows each failure report, so waiting must stop with no further attempt.
    bool cancelAfterFirst;
    int expectAttempts;         // attempts started in all
    bool expectStillScheduled;  // another one waits at the end
};

// Refused connections, a silent host and client failures keep the policy retrying; a wrong
// password or a full server stops it after that attempt, and a kick or the user's own leave
// schedules nothing.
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
        TReconnectPolicy policy(NoSpread);
        std::int64_t now = 1000;
        policy.SessionEnded(c.end, now);
        int attempts = 0;
        std::size_t failures = 0;
        // Steps of 500 ms for at most 100 s, enough for pauses of 1, 2 and 4 s; the loop ends as
        // soon as nothing waits.
        for (int step = 0; step < 200 && policy.Active(); ++step) {
            now += 500;
            // An attempt is counted only when Due says one is due, so polls between pauses do
            // nothing.
            if (!policy.Due(now)) continue;
            ++attempts;
            if (failures < c.attemptErrors.size()) {
                policy.AttemptFailed(c.attemptErrors[failures++], now);
                if (c.cancelAfterFirst) policy.Cancel();
            } else {
                // Once the listed failures are used up, the next attempt succeeds and Connected
                // stops the waiting.
                policy.Connected(now);
            }
        }
        EXPECT_EQ(attempts, c.expectAttempts);
        EXPECT_EQ(policy.Active(), c.expectStillScheduled);
    }
}

TEST(ReconnectPolicy, PausesDoubleFromOneSecondUpToThirty) {
    TReconnectPolicy policy(NoSpread);
    std::int64_t now = 0;
    ASSERT_TRUE(policy.SessionEnded(TEndReason::ConnectionLost, now));
    std::vector<int> pauses;
    for (int i = 0; i < 8; ++i) {
        pauses.push_back(policy.DelayMs());
        // One millisecond early is not yet due; at DueAt itself it is.
        EXPECT_FALSE(policy.Due(policy.DueAt() - 1));
        now = policy.DueAt();
        ASSERT_TRUE(policy.Due(now));
        // A second poll at the same time returns false: taking an attempt consumes it until
        // AttemptFailed schedules the next.
        EXPECT_FALSE(policy.Due(now));  // one attempt per pause
        policy.AttemptFailed(errors::ConnectionRefused, now);
    }
    // 16000 doubled would be 32000, so the 30000 cap takes over from the sixth pause on.
    EXPECT_EQ(pauses, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    EXPECT_EQ(policy.Attempts(), 8);
}

// How long each session the reconnect brings back lives (a negative entry: that attempt fails
// instead), and the pause announced after each end or failure, without spread. The first
// session is the user's own.
struct LifetimeCase {
    const char* what;
    std::vector<int> lives;
    std::vector<int> expectPauses;
};

TEST(ReconnectPolicy, ASessionThatEndsSoonAfterItsLoginCountsAsAFailedAttempt) {
    constexpr int Short = TReconnectPolicy::ShortSessionMs;
    // A session shorter than ShortSessionMs doubles the next pause like a failed attempt, and one
    // lasting exactly ShortSessionMs counts as long and brings the pause back to 1000, so {Short,
    // Short - 1, Short} gives 1000, 1000, 2000, 1000; 500 and 3000 ms are both short here.
    const LifetimeCase cases[] = {
        {"dropped right after every login",
         {100, 100, 100, 100, 100, 100, 100},
         {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}},
        {"lives long each time: one second each time",
         {60000, 60000, 60000},
         {1000, 1000, 1000, 1000}},
        {"at the window's edge: long", {Short, Short - 1, Short}, {1000, 1000, 2000, 1000}},
        {"failed attempts and brief sessions add up",
         {-1, 500, -1, 3000},
         {1000, 2000, 4000, 8000, 16000}},
        {"a long session in between starts afresh",
         {100, 100, 100, 90000, 100},
         {1000, 2000, 4000, 8000, 1000, 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TReconnectPolicy policy(NoSpread);
        std::int64_t now = 50000;
        std::vector<int> pauses;
        ASSERT_TRUE(policy.SessionEnded(TEndReason::ConnectionLost, now));
        pauses.push_back(policy.DelayMs());
        for (int life : c.lives) {
            now = policy.DueAt();
            ASSERT_TRUE(policy.Due(now));
            if (life < 0) {
                ASSERT_TRUE(policy.AttemptFailed(errors::ConnectionRefused, now));
            } else {
                policy.Connected(now);
                // Connected leaves nothing waiting; the session's end then starts the next pause.
                EXPECT_FALSE(policy.Active());
                now += life;
                ASSERT_TRUE(policy.SessionEnded(TEndReason::ServerClosed, now));
            }
            pauses.push_back(policy.DelayMs());
            // Without spread, each pause runs from the moment of the end or failure just reported.
            EXPECT_EQ(policy.DueAt(), now + policy.DelayMs());
        }
        EXPECT_EQ(pauses, c.expectPauses);
    }
}

TEST(ReconnectPolicy, TheUsersOwnConnectOrCancelStartsThePausesAfresh) {
    TReconnectPolicy policy(NoSpread);
    std::int64_t now = 0;
    policy.SessionEnded(TEndReason::ConnectionLost, now);
    for (int i = 0; i < 3; ++i) {
        now = policy.DueAt();
        // The result is ignored, but Due must still be called: it takes the attempt that
        // AttemptFailed then reports.
        policy.Due(now);
        policy.AttemptFailed(errors::ConnectionRefused, now);
    }
    // Three failures have doubled the pause to 8 s.
    EXPECT_EQ(policy.DelayMs(), 8000);
    policy.Cancel();  // the user connects by hand, and that session is dropped at once
    ASSERT_TRUE(policy.SessionEnded(TEndReason::ConnectionLost, now + 10));
    EXPECT_EQ(policy.DelayMs(), 1000);
    // A reconnect's brief session after a kick is not carried over either.
    now = policy.DueAt();
    policy.Due(now);
    policy.Connected(now);
    EXPECT_FALSE(policy.SessionEnded(TEndReason::Kicked, now + 10));
    ASSERT_TRUE(policy.SessionEnded(TEndReason::ConnectionLost, now + 20));
    EXPECT_EQ(policy.DelayMs(), 1000);
}

TEST(ReconnectPolicy, EachPauseIsSpreadByUpToAFifthEitherWayAndTheTextShowsItRounded) {
    // The random numbers each pause draws, and the pauses and texts that follow.
    struct Draw {
        double random;
        int expectMs;
        const char* expectText;
    };
    // The expected pauses fit the base pause times 0.8 + 0.4 × draw, with a draw below 0 or above
    // 1 taken as 0 or 1: 16000 at 0.75 gives 17600, and the 30000 cap at -3.0 gives 24000. The
    // text rounds to the nearest second, as 2400 -> 2 s and 17600 -> 18 s.
    const Draw draws[] = {
        {0.0, 800, "Reconnecting in 1 s..."},     {0.999999, 2400, "Reconnecting in 2 s..."},
        {0.25, 3600, "Reconnecting in 4 s..."},   {0.0, 6400, "Reconnecting in 6 s..."},
        {0.75, 17600, "Reconnecting in 18 s..."}, {1.0, 36000, "Reconnecting in 36 s..."},
        {-3.0, 24000, "Reconnecting in 24 s..."}, {7.0, 36000, "Reconnecting in 36 s..."},
    };
    std::size_t next = 0;
    // The source reads draws[next] whenever a pause is drawn, so next must already point at the
    // draw meant for that pause.
    TReconnectPolicy policy([&] { return draws[next].random; });
    std::int64_t now = 0;
    policy.SessionEnded(TEndReason::ServerSilent, now);
    for (next = 0; next < std::size(draws);) {
        SCOPED_TRACE(next);
        EXPECT_EQ(policy.DelayMs(), draws[next].expectMs);
        EXPECT_EQ(ReconnectWaitText(policy.DelayMs()), draws[next].expectText);
        EXPECT_EQ(policy.DueAt(), now + draws[next].expectMs);
        now = policy.DueAt();
        ASSERT_TRUE(policy.Due(now));
        ++next;
        // No failure is reported after the last draw, since that would draw again from past the
        // end of the table.
        if (next < std::size(draws)) policy.AttemptFailed(errors::HostSilent, now);
    }

    // Clients cut off together: with their own generators their first pauses differ.
    std::vector<int> firsts;
    for (int i = 0; i < 20; ++i) {
        // A default-constructed policy brings its own random source.
        TReconnectPolicy own;
        own.SessionEnded(TEndReason::ServerClosed, 0);
        EXPECT_GE(own.DelayMs(), 800);
        EXPECT_LE(own.DelayMs(), 1200);
        firsts.push_back(own.DelayMs());
    }
    // Twenty first pauses, each within 800 to 1200 ms, must span more than 50 ms, so separate
    // instances do not repeat one sequence.
    EXPECT_GT(*std::max_element(firsts.begin(), firsts.end()) -
                  *std::min_element(firsts.begin(), firsts.end()),
              50);
}

TEST(ReconnectPolicy, SwitchedOffItNeverSchedulesAndStopsAWaitingOne) {
    TReconnectPolicy policy;
    policy.SetEnabled(false);
    // Switched off, an end schedules nothing and SessionEnded returns false.
    EXPECT_FALSE(policy.SessionEnded(TEndReason::ConnectionLost, 0));
    EXPECT_FALSE(policy.Due(60000));
    policy.SetEnabled(true);
    ASSERT_TRUE(policy.SessionEnded(TEndReason::ConnectionLost, 0));
    // Switching off while a pause runs also stops that pause.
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
    // Below a second the text still shows 1 s.
    EXPECT_EQ(ReconnectWaitText(400), "Reconnecting in 1 s...");
}

// RoomToRejoin takes the client, the old room id and the old name, and returns the room to join,
// or 0 for none: the name is found even when the id changed, the id is used when the name is gone,
// and a match that is already the own room gives 0.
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
