/*
 * Checks TLowDelayOut, which opens and starts a playback stream on the fake backend when it is
 * constructed and feeds it from a TLowDelayPlayout. A tag decoder turns each frame into one
 * constant level, so the played samples show which frame sounds when. The fixture tracks how far
 * the device has played and plays 20 ms periods up to a target time. The tests cover voices that
 * start after the initial jitter delay, muting, resampling to a 48 kHz device, and reporting a
 * lost device.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/device/FakeSoundBackend.h"
#include "audio/device/LowDelayOut.h"

namespace orvane {
namespace {

constexpr auto Playback = TSoundDirection::Playback;

// Every frame decodes to one constant value: its payload's first byte times 100.
class TTagDecoder : public TFrameDecoder {
  public:
    void Decode(const std::uint8_t* payload, std::size_t, std::int16_t* pcm) override {
        // With tag 10 the whole frame plays at 1000 and with tag 20 at 2000, so their mix shows as
        // 3000.
        std::fill(pcm, pcm + FrameSamples, static_cast<std::int16_t>(payload[0] * 100));
    }
    // Concealed frames are silent, so only delivered frames are heard.
    void Conceal(std::int16_t* pcm) override { std::fill(pcm, pcm + FrameSamples, 0); }
};

struct LowDelayOutTest : ::testing::Test {
    std::int64_t us = 0;  // how far the device has played
    TLowDelayPlayout playout{[] { return std::make_unique<TTagDecoder>(); }};
    int notices = 0;

    void Deliver(PlayerId player, std::uint32_t sequence, std::uint8_t tag) {
        playout.Deliver(player, sequence, &tag, 1);
    }
    // The device plays 20 ms periods until `ms`.
    std::vector<std::int16_t> PlayUntil(TFakeSoundBackend::TStream& stream, int ms, int rate) {
        std::vector<std::int16_t> all;
        // One 20 ms period is 160 samples at 8000 Hz and 960 at 48000 Hz.
        const std::size_t period = static_cast<std::size_t>(rate / 50);
        // The member us carries over between calls, so each call continues from where the previous
        // one stopped.
        while (us < ms * 1000) {
            auto out = stream.Play(period);
            all.insert(all.end(), out.begin(), out.end());
            us += 20000;
        }
        return all;
    }
};

TEST_F(LowDelayOutTest, DeviceCallbackPullsEachVoiceAsItArrives) {
    TFakeSoundBackend fake;
    TLowDelayOut out(
        playout, 8000, [this] { ++notices; }, {}, fake);
    auto* stream = fake.Stream(Playback);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->Started());
    playout.Open(3);
    playout.Open(4);
    PlayUntil(*stream, 100, 8000);
    // The device has already played 100 ms, so the index into the next output counts from the
    // arrival.
    Deliver(3, 500, 10);  // arrives at 100 ms
    Deliver(4, 77, 20);
    auto played = PlayUntil(*stream, 600, 8000);
    // Both start the initial playout delay after their arrival, mixed; then their frame's end.
    const std::size_t start = TJitterEstimate::InitialTarget;
    EXPECT_EQ(played[start - 1], 0);
    EXPECT_EQ(played[start], 3000);
    EXPECT_EQ(played[start + 1919], 3000);
    // One frame is 1920 samples at 8000 Hz (240 ms), after which nothing is queued.
    EXPECT_EQ(played[start + 1920], 0);
    const TPlayerSet talking = playout.TakeTalking();
    EXPECT_TRUE(talking.Contains(3) && talking.Contains(4));
    // The delay in samples at 8 kHz becomes milliseconds by dividing by 8.
    EXPECT_EQ(playout.DelayMs(), TJitterEstimate::InitialTarget / 8);
    // Muted: silence, but the players still show as talking.
    playout.SetMuted(true);
    Deliver(3, 501, 10);
    auto muted = PlayUntil(*stream, 900, 8000);
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_TRUE(playout.TakeTalking().Contains(3));
    // Playing from 0 to 900 ms in 20 ms periods makes 45 device periods.
    EXPECT_GE(playout.Renders(), 40u);
}

TEST_F(LowDelayOutTest, DeviceThatRefusesTheRateIsResampled) {
    // The only device accepts only 48000 Hz, which forces resampling from 8000 Hz.
    TFakeSoundBackend fake({{"Card", Playback, 48000, true, {48000}, {}, {}}});
    TLowDelayOut out(playout, 8000, {}, {}, fake);
    auto* stream = fake.Stream(Playback);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(out.DeviceRate(), 48000);
    playout.Open(1);
    Deliver(1, 1, 50);
    auto played = PlayUntil(*stream, 400, 48000);
    // 400 ms makes 20 periods of 960 samples.
    EXPECT_EQ(played.size(), 20u * 960);
    const auto loud =
        std::count_if(played.begin(), played.end(), [](std::int16_t v) { return v > 4000; });
    // 240 ms of the frame at 48 kHz, give or take the resampler's edges.
    EXPECT_NEAR(static_cast<double>(loud), 240 * 48, 200);
}

TEST_F(LowDelayOutTest, LostDeviceIsReportedOnceAndMissingOneRaises) {
    TFakeSoundBackend fake;
    TLowDelayOut out(
        playout, 8000, [this] { ++notices; }, {}, fake);
    std::vector<std::string> errors;
    out.OnDeviceError = [&](const std::string& text) { errors.push_back(text); };
    fake.Stream(Playback)->Fail();
    out.Pump();
    // The second Pump adds no report, so a lost device is reported only once.
    out.Pump();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("LowDelayOut-Device"), std::string::npos);
    // Naming a device that the backend lacks makes the constructor throw.
    EXPECT_THROW(TLowDelayOut(playout, 8000, {}, "No such card", fake), ELowDelayOut);
}

}  // namespace
}  // namespace orvane
