// The echo reference: what was played, placed by when it was heard, read back for the moments a
// microphone period was recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "audio/EchoReference.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

const TSoundClock::time_point T0 = TSoundClock::time_point{} + 1h;

TSoundClock::time_point At(double ms) {
    return T0 + std::chrono::duration_cast<TSoundClock::duration>(
                    std::chrono::duration<double, std::milli>(ms));
}

// Periods of 160 samples whose samples count up from `first`.
std::vector<std::int16_t> Ramp(int first, std::size_t n = 160) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
    return v;
}

std::vector<std::int16_t> ReadAt(TEchoReference& r, double ms, std::size_t n, std::size_t* found) {
    std::vector<std::int16_t> out(n, -1);
    *found = r.Read(out.data(), n, At(ms));
    return out;
}

TEST(EchoReference, PeriodsLineUpByTimeAndJitterWithinTheSlackLeavesNoSeam) {
    TEchoReference r;
    // Ten periods, back to back in samples, stamped up to 7 ms off either way.
    const double jitter[] = {0, 3, -7, 5, -2, 6, -6, 1, 4, -3};
    for (int k = 0; k < 10; ++k) {
        const auto p = Ramp(1 + 160 * k);
        r.Played(p.data(), p.size(), At(20.0 * k + jitter[k]));
    }
    std::size_t found = 0;
    // 30 ms in: sample 240 of the stream, then on without a seam across the periods.
    const auto got = ReadAt(r, 30, 800, &found);
    EXPECT_EQ(found, 800u);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], 241 + static_cast<int>(i)) << i;
    // Before the first period and beyond the last: silence, not counted.
    const auto early = ReadAt(r, -10, 160, &found);
    EXPECT_EQ(found, 80u);
    EXPECT_EQ(early[0], 0);
    EXPECT_EQ(early[80], 1);
    const auto late = ReadAt(r, 190, 160, &found);
    EXPECT_EQ(found, 80u);
    EXPECT_EQ(late[79], 1600);
    EXPECT_EQ(late[80], 0);
}

TEST(EchoReference, AGapBeyondTheSlackStaysSilentAndResetStartsAfresh) {
    TEchoReference r;
    auto a = Ramp(1);
    r.Played(a.data(), a.size(), At(0));
    // The output stalled for half a second: the next period is placed by its time.
    auto b = Ramp(1001);
    r.Played(b.data(), b.size(), At(520));
    std::size_t found = 0;
    auto got = ReadAt(r, 0, 160, &found);
    EXPECT_EQ(got[0], 1);
    got = ReadAt(r, 260, 160, &found);
    EXPECT_EQ(found, 160u);  // played silence: nothing was played then
    for (auto s : got) ASSERT_EQ(s, 0);
    got = ReadAt(r, 520, 160, &found);
    EXPECT_EQ(got[0], 1001);

    // Reset forgets the history: a new stream starts its own timeline.
    r.Reset();
    got = ReadAt(r, 0, 160, &found);
    EXPECT_EQ(found, 0u);
    auto c = Ramp(5000);
    r.Played(c.data(), c.size(), At(2000));
    got = ReadAt(r, 2000, 160, &found);
    EXPECT_EQ(found, 160u);
    EXPECT_EQ(got[0], 5000);
}

TEST(EchoReference, NobodyReadingDropsWholePeriodsWithoutWaiting) {
    TEchoReference r;
    const auto p = Ramp(1);
    // Far more than the history holds, with nobody reading: the writer never blocks.
    const int periods = static_cast<int>(TEchoReference::HistorySamples / 160) * 3;
    for (int k = 0; k < periods; ++k) r.Played(p.data(), p.size(), At(20.0 * k));
    EXPECT_GT(r.Dropped(), 0u);
    EXPECT_LT(r.Dropped(), static_cast<std::uint64_t>(periods));
    // What was kept reads back where it was played.
    std::size_t found = 0;
    const auto got = ReadAt(r, 20, 160, &found);
    EXPECT_EQ(found, 160u);
    EXPECT_EQ(got[0], 1);
    // An empty period is no period.
    const auto dropped = r.Dropped();
    r.Played(p.data(), 0, At(0));
    EXPECT_EQ(r.Dropped(), dropped);
}

}  // namespace
}  // namespace orvane
