#include <gtest/gtest.h>

#include <cmath>

#include "session/MeterReading.h"

namespace orvane {
namespace {

// The threshold the activation slider sets at position p.
std::int32_t Threshold(int p) {
    return static_cast<std::int32_t>(std::nearbyint(25205.0 * p * p / 400));
}

TEST(MeterReading, ThresholdMarkSitsUnderTheSliderPosition) {
    for (int p = 0; p <= 20; ++p) {
        const auto r = MeterReading(0, Threshold(p));
        EXPECT_NEAR(r.ThresholdPosition, p / 20.0, 0.002) << p;
    }
}

TEST(MeterReading, MapsLevelsAndTellsWhetherTheGateOpens) {
    struct TCase {
        std::int32_t level, threshold;
        double position;
        bool send;
    };
    const TCase cases[] = {
        {0, 0, 0.0, false},  // silence never opens the gate, even at threshold 0
        {1, 0, 0.0063, true},
        {14178, 14178, 0.75, false},  // equal to the threshold: not sent
        {14179, 14178, 0.75, true},
        {6301, 14178, 0.5, false},  // half way along the meter
        {25205, 0, 1.0, true},
        {32767, 25205, 1.0, true},  // above the slider's top: the meter is full
        {-5, 0, 0.0, false},        // nonsense below zero is shown as nothing
    };
    for (const auto& tc : cases) {
        const auto r = MeterReading(tc.level, tc.threshold);
        EXPECT_NEAR(r.Position, tc.position, 0.001) << tc.level;
        EXPECT_EQ(r.WouldSend, tc.send) << tc.level << " vs " << tc.threshold;
    }
    EXPECT_EQ(MeterReading(0, 40000).ThresholdPosition, 1.0);
}

}  // namespace
}  // namespace orvane
