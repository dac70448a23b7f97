// The capture pipeline: its order, the gate, gain and level it reports per frame, and the
// reference it hands the echo canceller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "audio/CapturePipeline.h"
#include "audio/EchoReference.h"
#include "session/VoiceSettings.h"

namespace orvane {
namespace {

using ::testing::Each;
using namespace std::chrono_literals;

// Keeps every frame the pipeline completes.
struct TFrames final : TCapturedFrameSink {
    struct TFrame {
        std::vector<std::int16_t> Samples;
        std::uint16_t Level;
        bool Sent;
    };
    void FrameDone(const TCapturedFrame& f) noexcept override {
        Frames.push_back(
            {std::vector<std::int16_t>(f.Samples, f.Samples + f.Count), f.Level, f.Sent});
    }
    std::vector<TFrame> Frames;
};

class CapturePipeline : public ::testing::Test {
  protected:
    // No stages: the frame reaches the gain and the gate as captured.
    TCapturePipeline p{nullptr, nullptr};
    TFrames out;
    TSoundClock::time_point now = TSoundClock::time_point{} + 1h;

    // A whole frame whose level is exactly `level` (peak-to-peak 2 * level).
    static std::vector<std::int16_t> Frame(int level) {
        std::vector<std::int16_t> f(1920, 0);
        f[10] = static_cast<std::int16_t>(level);
        f[20] = static_cast<std::int16_t>(-level);
        return f;
    }
    void Feed(const std::vector<std::int16_t>& samples) {
        p.Process(samples.data(), samples.size(), now, out);
        now += std::chrono::microseconds(samples.size() * 125);
    }
    bool Send(int level, bool muted = false, bool keyDown = false) {
        p.SetMuted(muted);
        p.SetKeyDown(keyDown);
        const std::size_t before = out.Frames.size();
        Feed(Frame(level));
        EXPECT_EQ(out.Frames.size(), before + 1);
        return out.Frames.back().Sent;
    }
    // The send decisions for a run of frames, e.g. "SSSS-" (S = sent, - = not).
    std::string Run(const std::vector<int>& levels, bool muted = false, bool keyDown = false) {
        std::string r;
        for (int l : levels) r += Send(l, muted, keyDown) ? 'S' : '-';
        return r;
    }
    const std::vector<std::int16_t>& Last() const { return out.Frames.back().Samples; }
};

TEST_F(CapturePipeline, FramesCompleteWithThePeriodThatBringsTheirLastSample) {
    // Periods of any length: 7 ms, 20 ms, odd sizes; a frame is reported once its 1920th sample
    // came, not before.
    const std::vector<std::int16_t> period(333, 100);
    for (int k = 0; k < 5; ++k) Feed(period);  // 1665 samples
    EXPECT_TRUE(out.Frames.empty());
    Feed(period);  // 1998: one frame, 78 samples into the next
    ASSERT_EQ(out.Frames.size(), 1u);
    EXPECT_EQ(out.Frames[0].Level, 50);
    for (int k = 0; k < 5; ++k) Feed(period);
    EXPECT_EQ(out.Frames.size(), 1u);
    Feed(std::vector<std::int16_t>(1, 0));  // 3663 + 1 = 3664 < 3840
    Feed(std::vector<std::int16_t>(176, 0));
    EXPECT_EQ(out.Frames.size(), 2u);
}

TEST_F(CapturePipeline, MeasuredLevelIsHalfThePeakToPeakFromZero) {
    struct TCase {
        std::vector<std::int16_t> samples;
        int level;
    };
    const TCase cases[] = {
        {{0, 0, 0, 0}, 0},  {{1000, 400, 1000}, 500},  // all positive: the minimum stays 0
        {{-1000, -3}, 500}, {{300, -1000, 700}, 850}, {{32767, -32768}, 32767},
    };
    for (const auto& tc : cases) {
        auto f = tc.samples;
        f.resize(1920, 0);
        Feed(f);
        EXPECT_EQ(out.Frames.back().Level, tc.level) << ::testing::PrintToString(tc.samples);
    }
}

TEST_F(CapturePipeline, VoiceActivationGateWithHangTime) {
    p.SetActivationLevel(1000);
    // Loud once, then quiet: the loud frame and three hang frames go out.
    EXPECT_EQ(Run({5000, 10, 10, 10, 10, 10}), "SSSS--");
    // Exactly at the threshold does not trigger; just above does.
    EXPECT_EQ(Run({1000, 1000, 1001}), "--S");
    // Each loud frame re-arms the hang time.
    EXPECT_EQ(Run({0, 0, 5000, 0, 0, 5000, 0, 0, 0, 0, 0}), "SSSSSSSSS--");
}

TEST_F(CapturePipeline, ThresholdZeroSendsAnythingButDigitalSilence) {
    EXPECT_EQ(Run({1, 0, 0, 0, 0}), "SSSS-");
    EXPECT_EQ(Run({0}), "-");
}

TEST_F(CapturePipeline, MutedNeverSendsWhileHangTimeRunsDown) {
    p.SetActivationLevel(100);
    EXPECT_EQ(Run({5000}, true), "-");
    EXPECT_EQ(p.Gate().HangCount, 4);
    EXPECT_EQ(Run({0, 0}, true), "--");
    EXPECT_EQ(p.Gate().HangCount, 2);
    EXPECT_EQ(Run({0, 0}, false), "S-");  // unmuted: what is left of the hang time

    p.SetPushToTalk(true);
    EXPECT_EQ(Run({5000, 0}, true, true), "--");
    EXPECT_EQ(out.Frames.back().Level, 0);  // measured all the same
}

TEST_F(CapturePipeline, PushToTalk) {
    p.SetActivationLevel(100);
    Send(5000);
    EXPECT_EQ(p.Gate().HangCount, 4);
    p.SetPushToTalk(true);  // ends a running hang time at once
    EXPECT_EQ(Run({5000, 0, 50}, false, true), "SSS");
    EXPECT_EQ(Run({5000, 0}, false, false), "--");

    p.SetPushToTalk(false);  // back to voice activation with no hang left over
    EXPECT_EQ(Run({0}), "-");
    EXPECT_EQ(p.Gate().HangCount, 0);
}

TEST_F(CapturePipeline, FrameIsScaledByInputGainWithBoost) {
    std::vector<std::int16_t> f(1920);
    for (int i = 0; i < 1920; ++i) f[i] = static_cast<std::int16_t>(i % 7 - 3);  // -3..3
    f[0] = 400;
    f[1] = -400;
    p.SetInputVolume(2.0);  // 10.0
    Feed(f);
    ASSERT_TRUE(out.Frames.back().Sent);
    EXPECT_EQ(Last()[0], 4000);
    EXPECT_EQ(Last()[5], (5 % 7 - 3) * 10);
    EXPECT_EQ(out.Frames.back().Level, 400);  // the level is the frame's before the gain

    p.SetBoost(true);  // factor 100: clips
    Feed(f);
    EXPECT_EQ(Last()[0], 32767);
    EXPECT_EQ(Last()[1], -32768);
    EXPECT_EQ(Last()[2], (2 % 7 - 3) * 100);
}

TEST_F(CapturePipeline, Normalization) {
    p.SetNormalize(true);
    p.SetInputVolume(2.0);  // ignored while normalizing, like the boost
    p.SetBoost(true);
    p.SetActivationLevel(100);

    // First frame: (32767 + 7 * 13000) div 8 = 15470.
    Send(32767);
    EXPECT_EQ(Last()[10],
              std::lrint(32767 * static_cast<double>(static_cast<float>(13000.0 / 15470))));

    for (int i = 0; i < 7; ++i) Send(32767);
    EXPECT_EQ(p.Gate().LevelHistory, (std::array<std::uint16_t, 8>{32767, 32767, 32767, 32767,
                                                                   32767, 32767, 32767, 32767}));

    // Silent frames leave the history alone.
    const auto history = p.Gate().LevelHistory;
    p.SetActivationLevel(32767);
    EXPECT_EQ(Run({50, 50, 50, 50, 50}), "SSS--");
    EXPECT_NE(p.Gate().LevelHistory, history);  // the three hang frames were sent quietly
    const auto afterHang = p.Gate().LevelHistory;
    EXPECT_EQ(Run({50, 50}), "--");
    EXPECT_EQ(p.Gate().LevelHistory, afterHang);

    // A run of quiet but sent frames raises the gain: 13000 / 500 = 26.
    p.SetActivationLevel(10);
    for (int i = 0; i < 8; ++i) Send(500);
    EXPECT_EQ(Last()[10], 500 * 26);

    // A new session starts the history again.
    p.Restart();
    Send(500);
    EXPECT_EQ(p.Gate().LevelHistory[1], 13000);
}

TEST(VoiceGate, NormalizationGainOfSilentHistory) {
    TVoiceGate g;
    g.Level = 0;
    for (int i = 0; i < 7; ++i) g.NormalizationGain();
    EXPECT_DOUBLE_EQ(g.NormalizationGain(), 1300.0);  // average 0 counts as 10
    g.Level = 7;                                      // sum 7: the average rounds down to 0 as well
    EXPECT_DOUBLE_EQ(g.NormalizationGain(), 1300.0);
    g.LevelHistory.fill(1);
    g.Level = 1;
    EXPECT_DOUBLE_EQ(g.NormalizationGain(), 13000.0);  // the highest gain
}

TEST_F(CapturePipeline, VolumeAndThresholdControls) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct TCase {
        double x;
        double gain;  // negative: unchanged
    };
    const TCase cases[] = {{0.0, 0.1},  {0.5, 0.31622776601683794},
                           {1.0, 1.0},  {1.5, 3.1622776601683795},
                           {2.0, 10.0}, {2.5, -1},
                           {-0.1, -1},  {nan, -1}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.x);
        p.SetInputVolume(0.0);
        p.SetInputVolume(tc.x);
        EXPECT_NEAR(p.InputGain(), tc.gain < 0 ? 0.1 : tc.gain, 1e-12);
    }
    struct TLevel {
        std::int32_t v, stored;
    };
    for (const TLevel tc :
         {TLevel{-500, 500}, TLevel{32767, 32767}, TLevel{40000, 32767},
          TLevel{std::numeric_limits<std::int32_t>::min(), 32767}, TLevel{0, 0}}) {
        p.SetActivationLevel(tc.v);
        EXPECT_EQ(p.ActivationLevel(), tc.stored) << tc.v;
    }

    TVoiceSettings v;
    v.InputVolume = 0;
    v.Normalize = v.Boost = v.PushToTalk = true;
    p.Apply(v);
    EXPECT_NEAR(p.InputGain(), 0.1, 1e-12);  // the gain is 10 ^ (position / 10 - 1)
    EXPECT_EQ(p.ActivationLevel(), 14178);   // position 15
    EXPECT_TRUE(p.Normalize() && p.Boost() && p.PushToTalk());
}

TEST_F(CapturePipeline, ShortFrameFromAFileIsPaddedWithSilence) {
    // Exactly sized, so a read past the block shows under AddressSanitizer.
    std::vector<std::int16_t> block(1000, 300);
    p.SetInputVolume(std::log10(2.0) + 1);  // 2.0
    const TCapturedFrame f = p.ProcessFrame(block.data(), 1000);
    ASSERT_TRUE(f.Sent);
    ASSERT_EQ(f.Count, 1920);
    const std::vector<std::int16_t> got(f.Samples, f.Samples + f.Count);
    EXPECT_THAT(std::vector<std::int16_t>(got.begin(), got.begin() + 1000), Each(600));
    EXPECT_THAT(std::vector<std::int16_t>(got.begin() + 1000, got.end()), Each(0));
    EXPECT_EQ(f.Level, 150);

    // A longer block: one frame is taken.
    std::vector<std::int16_t> longBlock(3000, 5);
    const TCapturedFrame g = p.ProcessFrame(longBlock.data(), 3000);
    EXPECT_THAT(std::vector<std::int16_t>(g.Samples, g.Samples + g.Count), Each(10));
}

// A stage that marks what it saw and what it did: it records each block's first sample and
// reference, then adds `add` to every sample.
class TMarkingStage final : public TCaptureStage {
  public:
    explicit TMarkingStage(std::int16_t add) : add_(add) {}
    void Process(std::int16_t* block, const std::int16_t* reference) noexcept override {
        if (Seen.size() < Seen.capacity()) {
            Seen.push_back(block[0]);
            References.push_back(reference[0]);
        }
        for (int i = 0; i < BlockSamples; ++i)
            block[i] = static_cast<std::int16_t>(block[i] + add_);
    }
    void Restart() noexcept override { ++Restarts; }
    std::vector<std::int16_t> Seen, References;
    int Restarts = 0;

  private:
    std::int16_t add_;
};

TEST(CapturePipelineStages, EachStageSeesThePreviousOnesOutputAndTheGateSeesTheLast) {
    auto echo = std::make_unique<TMarkingStage>(1000);
    auto noise = std::make_unique<TMarkingStage>(100);
    echo->Seen.reserve(64);
    echo->References.reserve(64);
    noise->Seen.reserve(64);
    noise->References.reserve(64);
    TMarkingStage& e = *echo;
    TMarkingStage& n = *noise;
    TCapturePipeline p(std::move(echo), std::move(noise));
    TEchoReference reference;
    p.SetEchoReference(&reference);
    p.SetActivationLevel(1050);
    TFrames out;
    const auto t0 = TSoundClock::time_point{} + 1h;
    std::vector<std::int16_t> silence(1920, 0);

    // Both off: the gate sees the frame as captured.
    p.Process(silence.data(), silence.size(), t0, out);
    EXPECT_TRUE(e.Seen.empty() && n.Seen.empty());
    EXPECT_EQ(out.Frames.back().Level, 0);

    // Suppressor alone: it sees the capture, the gate its output.
    p.SetDenoise(true);
    p.Process(silence.data(), silence.size(), t0 + 240ms, out);
    EXPECT_THAT(n.Seen, Each(0));
    EXPECT_EQ(n.Seen.size(), 12u);
    EXPECT_TRUE(e.Seen.empty());
    EXPECT_EQ(out.Frames.back().Level, 50);  // 100 from 0: (100 - 0) / 2
    EXPECT_FALSE(out.Frames.back().Sent);

    // Both: the canceller first, the suppressor on its output, the gate on the suppressor's.
    p.SetEchoCancel(true);
    n.Seen.clear();
    p.Process(silence.data(), silence.size(), t0 + 480ms, out);
    EXPECT_THAT(e.Seen, Each(0));
    EXPECT_THAT(n.Seen, Each(1000));
    EXPECT_EQ(out.Frames.back().Level, 550);
    EXPECT_EQ(e.Restarts, 1);  // switched on: afresh
    EXPECT_EQ(n.Restarts, 1);

    // Mute changes what is sent, not what the stages see.
    p.SetActivationLevel(100);
    p.SetMuted(true);
    p.Process(silence.data(), silence.size(), t0 + 720ms, out);
    EXPECT_EQ(e.Seen.size(), 24u);
    EXPECT_FALSE(out.Frames.back().Sent);
    EXPECT_EQ(out.Frames.back().Level, 550);
    p.SetMuted(false);
    p.Process(silence.data(), silence.size(), t0 + 960ms, out);
    EXPECT_TRUE(out.Frames.back().Sent);
    EXPECT_THAT(out.Frames.back().Samples, Each(1100));
}

TEST(CapturePipelineStages, TheCancellerGetsWhatWasPlayedWhenEachBlockWasRecorded) {
    auto echo = std::make_unique<TMarkingStage>(0);
    echo->Seen.reserve(256);
    echo->References.reserve(256);
    TMarkingStage& e = *echo;
    TCapturePipeline p(std::move(echo), nullptr);
    TEchoReference reference;
    p.SetEchoReference(&reference);
    p.SetEchoCancel(true);
    TFrames out;

    // The speaker plays blocks whose samples hold their number, 20 ms each, from t0; the
    // microphone records from t0 + 100 ms. Its block k (recorded at t0 + 100 + 20k ms) must come
    // with what was heard from ReferenceLead after it on.
    const auto t0 = TSoundClock::time_point{} + 1h;
    std::vector<std::int16_t> played(160);
    for (int k = 0; k < 40; ++k) {
        std::fill(played.begin(), played.end(), static_cast<std::int16_t>(k + 1));
        reference.Played(played.data(), played.size(), t0 + k * 20ms);
    }
    std::vector<std::int16_t> mic(1920, 0);
    p.Process(mic.data(), mic.size(), t0 + 100ms, out);
    const int leadMs = static_cast<int>(TCapturePipeline::ReferenceLead.count());
    ASSERT_EQ(e.References.size(), 12u);
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(e.References[static_cast<std::size_t>(k)], (100 + 20 * k + leadMs) / 20 + 1)
            << "block " << k;
}

TEST(CapturePipelineStages, ControlsFromAnotherThreadWhileProcessing) {
    // Run under ThreadSanitizer: the owner sets controls while the device's thread processes.
    TCapturePipeline p;
    TEchoReference reference;
    p.SetEchoReference(&reference);
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        for (int i = 0; !stop.load(); ++i) {
            p.SetEchoCancel(i % 2);
            p.SetDenoise(i % 3 == 0);
            p.SetInputVolume((i % 20) / 10.0);
            p.SetPushToTalk(i % 5 == 0);
            p.SetKeyDown(i % 7 == 0);
            p.SetMuted(i % 11 == 0);
            p.Restart();
            std::this_thread::yield();
        }
    });
    TFrames out;
    out.Frames.reserve(64);
    std::vector<std::int16_t> period(160, 1000);
    const auto t0 = TSoundClock::time_point{} + 1h;
    for (int k = 0; k < 12 * 40; ++k) {
        reference.Played(period.data(), period.size(), t0 + k * 20ms);
        p.Process(period.data(), period.size(), t0 + k * 20ms, out);
    }
    stop = true;
    owner.join();
    EXPECT_EQ(out.Frames.size(), 40u);
}

}  // namespace
}  // namespace orvane
