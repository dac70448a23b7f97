#include <gtest/gtest.h>

#include <vector>

#include "net/ServerWatch.h"

namespace orvane {
namespace {

using TAction = TServerWatch::TAction;

// Steps a fake clock by 500 ms (the datagram reader's receive time-out) and records when
// requests went out and when the server counted as silent.
struct Trace {
    std::vector<std::int64_t> hellos;
    std::int64_t silentAt = -1;
};

Trace Drive(TServerWatch& watch, std::int64_t until, const std::vector<std::int64_t>& heardAt) {
    Trace t;
    for (std::int64_t now = 0; now <= until; now += 500) {
        for (std::int64_t h : heardAt)
            if (h == now) watch.Heard(now);
        switch (watch.Tick(now)) {
            case TAction::SendHello:
                t.hellos.push_back(now);
                break;
            case TAction::Silent:
                EXPECT_EQ(t.silentAt, -1) << "reported twice";
                t.silentAt = now;
                break;
            case TAction::None:
                break;
        }
    }
    return t;
}

TEST(ServerWatch, ASilentServerIsNoticedAfterFifteenSecondsWithRequestsEveryThree) {
    TServerWatch watch;
    watch.Start(0);
    const Trace t = Drive(watch, 40000, {});
    EXPECT_EQ(t.hellos, (std::vector<std::int64_t>{3000, 6000, 9000, 12000}));
    EXPECT_EQ(t.silentAt, 15000);
}

TEST(ServerWatch, AnswersKeepItAliveAndABusyServerNeedsNoRequests) {
    TServerWatch watch;
    watch.Start(0);
    // The server answers each request before the next step of the clock.
    std::vector<std::int64_t> answers;
    for (std::int64_t t = 3500; t <= 60000; t += 3500) answers.push_back(t);
    const Trace quiet = Drive(watch, 60000, answers);
    EXPECT_EQ(quiet.silentAt, -1);
    EXPECT_FALSE(quiet.hellos.empty());

    TServerWatch busy;
    busy.Start(0);
    std::vector<std::int64_t> voice;
    for (std::int64_t t = 0; t <= 60000; t += 500) voice.push_back(t);
    const Trace b = Drive(busy, 60000, voice);
    EXPECT_TRUE(b.hellos.empty());
    EXPECT_EQ(b.silentAt, -1);
}

TEST(ServerWatch, SilenceAfterTheLastSignOfLifeAndNothingBeforeStart) {
    TServerWatch watch;
    EXPECT_EQ(watch.Tick(100000), TAction::None);  // not watching yet
    watch.Start(0);
    const Trace t = Drive(watch, 40000, {2000, 10000});
    EXPECT_EQ(t.silentAt, 25000);
}

}  // namespace
}  // namespace orvane
