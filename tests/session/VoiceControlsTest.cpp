#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FakeClient.h"

namespace orvane {
namespace {

using ::testing::Each;
using testing::TFakeClient;
using testing::TTrace;

class VoiceControls : public ::testing::Test {
  protected:
    void SetUp() override {
        c = std::make_unique<TFakeClient>(trace);
        c->UseStandardFormat();
    }

    // A whole frame whose level is exactly `level` (peak-to-peak 2 * level).
    std::vector<std::int16_t> Frame(int level) const {
        std::vector<std::int16_t> f(1920, 0);
        f[10] = static_cast<std::int16_t>(level);
        f[20] = static_cast<std::int16_t>(-level);
        return f;
    }
    bool Send(int level, bool muted = false, bool keyDown = false) {
        auto f = Frame(level);
        return c->SendVoice(f.data(), 3840, muted, keyDown);
    }
    // The send decisions for a run of frames, e.g. "SSSS-" (S = sent, - = not).
    std::string Run(const std::vector<int>& levels, bool muted = false, bool keyDown = false) {
        std::string r;
        for (int l : levels) r += Send(l, muted, keyDown) ? 'S' : '-';
        return r;
    }

    TTrace trace;
    std::unique_ptr<TFakeClient> c;
};

TEST_F(VoiceControls, MeasureLevel) {
    struct TCase {
        std::vector<std::int16_t> samples;
        int byteCount;
        int level;
    };
    const TCase cases[] = {
        {{0, 0, 0, 0}, 8, 0},
        {{1000, 400, 1000}, 6, 500},  // all positive: the minimum stays 0
        {{-1000, -3}, 4, 500},
        {{300, -1000, 700}, 6, 850},
        {{32767, -32768}, 4, 32767},
        {{100, 5000}, 3, 50},  // an odd byte count: only whole samples
        {{100}, 0, 0},
        {{100}, -2, 0},
    };
    for (const auto& tc : cases) {
        c->Level = 999;
        c->MeasureLevel(tc.samples.data(), tc.byteCount);
        EXPECT_EQ(c->Level, tc.level)
            << ::testing::PrintToString(tc.samples) << " bytes " << tc.byteCount;
    }
    for (int bits : {8, 0, 24}) {
        c->BitsPerSample = bits;
        try {
            c->MeasureLevel(cases[0].samples.data(), 8);
            ADD_FAILURE() << bits;
        } catch (const EOrvaneError& e) {
            EXPECT_STREQ(e.what(), "8 bit voice not implemented");
        }
    }
}

TEST_F(VoiceControls, VoiceActivationGateWithHangTime) {
    c->SetActivationLevel(1000);
    // Loud once, then quiet: the loud frame and three hang frames go out.
    EXPECT_EQ(Run({5000, 10, 10, 10, 10, 10}), "SSSS--");
    // Exactly at the threshold does not trigger; just above does.
    EXPECT_EQ(Run({1000, 1000, 1001}), "--S");
    // Each loud frame re-arms the hang time.
    EXPECT_EQ(Run({0, 0, 5000, 0, 0, 5000, 0, 0, 0, 0, 0}), "SSSSSSSSS--");
}

TEST_F(VoiceControls, ThresholdZeroSendsAnythingButDigitalSilence) {
    c->HangFrames = 1;  // no hang time, to see each frame's own decision
    EXPECT_EQ(Run({1, 0, 1, 0}), "S-S-");
}

TEST_F(VoiceControls, MutedNeverSendsWhileHangTimeRunsDown) {
    c->SetActivationLevel(100);
    EXPECT_EQ(Run({5000}, true), "-");
    EXPECT_EQ(c->HangCount, 4);
    EXPECT_EQ(Run({0, 0}, true), "--");
    EXPECT_EQ(c->HangCount, 2);
    EXPECT_EQ(Run({0, 0}, false), "S-");  // unmuted: what is left of the hang time

    c->SetPushToTalk(true);
    EXPECT_EQ(Run({5000, 0}, true, true), "--");
}

TEST_F(VoiceControls, PushToTalk) {
    c->SetActivationLevel(100);
    Send(5000);
    EXPECT_EQ(c->HangCount, 4);
    c->SetPushToTalk(true);  // ends a running hang time at once
    EXPECT_EQ(c->HangCount, 0);
    EXPECT_EQ(Run({5000, 0, 50}, false, true), "SSS");
    EXPECT_EQ(Run({5000, 0}, false, false), "--");

    c->SetPushToTalk(false);  // back to voice activation with no hang left over
    EXPECT_EQ(Run({0}), "-");
}

TEST_F(VoiceControls, FrameIsScaledByInputGainWithBoost) {
    std::vector<std::int16_t> f(1920);
    for (int i = 0; i < 1920; ++i) f[i] = static_cast<std::int16_t>(i % 7 - 3);  // -3..3
    f[0] = 400;
    f[1] = -400;
    c->InputGain = 10.0;
    ASSERT_TRUE(c->SendVoice(f.data(), 3840, false, false));
    EXPECT_EQ(c->EncoderInput[0], 4000);
    EXPECT_EQ(c->EncoderInput[5], (5 % 7 - 3) * 10);

    c->Boost = true;  // factor 100: clips
    EXPECT_DOUBLE_EQ(c->ScaleFactor(), 100.0);
    ASSERT_TRUE(c->SendVoice(f.data(), 3840, false, false));
    EXPECT_EQ(c->EncoderInput[0], 32767);
    EXPECT_EQ(c->EncoderInput[1], -32768);
    EXPECT_EQ(c->EncoderInput[2], (2 % 7 - 3) * 100);
}

TEST_F(VoiceControls, SilentFrameWritesNothing) {
    c->SetActivationLevel(100);
    auto f = Frame(50);
    EXPECT_FALSE(c->SendVoice(f.data(), 3840, false, false));
    EXPECT_THAT(c->EncoderInput, Each(0x5555));
    EXPECT_EQ(c->Level, 50);  // measured all the same
}

TEST_F(VoiceControls, ShortBlockIsPaddedWithSilence) {
    // Exactly sized, so a read past the block shows under AddressSanitizer.
    std::vector<std::int16_t> block(1000, 300);
    c->InputGain = 2.0;
    ASSERT_TRUE(c->SendVoice(block.data(), 2000, false, false));
    ASSERT_EQ(c->EncoderInput.size(), 1920u);
    EXPECT_THAT(std::vector<std::int16_t>(c->EncoderInput.begin(), c->EncoderInput.begin() + 1000),
                Each(600));
    EXPECT_THAT(std::vector<std::int16_t>(c->EncoderInput.begin() + 1000, c->EncoderInput.end()),
                Each(0));

    // A longer block: one frame is taken.
    std::vector<std::int16_t> longBlock(3000, 5);
    ASSERT_TRUE(c->SendVoice(longBlock.data(), 6000, false, false));
    EXPECT_THAT(c->EncoderInput, Each(10));
}

TEST_F(VoiceControls, Normalization) {
    c->Normalize = true;
    c->InputGain = 10.0;  // ignored while normalizing, like the boost
    c->Boost = true;
    c->SetActivationLevel(100);

    // First frame: (32767 + 7 * 13000) div 8 = 15470.
    Send(32767);
    EXPECT_EQ(c->EncoderInput[10],
              std::lrint(32767 * static_cast<double>(static_cast<float>(13000.0 / 15470))));

    for (int i = 0; i < 7; ++i) Send(32767);
    EXPECT_DOUBLE_EQ(c->ScaleFactor(), 13000.0 / 32767);  // a constantly loud voice

    // Silent frames leave the history alone.
    const auto history = c->LevelHistory;
    c->SetActivationLevel(32767);
    EXPECT_EQ(Run({50, 50, 50, 50, 50}), "SSS--");
    EXPECT_NE(c->LevelHistory, history);  // the three hang frames were sent quietly
    const auto afterHang = c->LevelHistory;
    EXPECT_EQ(Run({50, 50}), "--");
    EXPECT_EQ(c->LevelHistory, afterHang);

    // A run of quiet but sent frames raises the gain.
    c->SetActivationLevel(10);
    for (int i = 0; i < 8; ++i) Send(500);
    EXPECT_DOUBLE_EQ(c->ScaleFactor(), 13000.0 / 500);
}

TEST_F(VoiceControls, NormalizationGainOfSilentHistory) {
    c->Level = 0;
    for (int i = 0; i < 7; ++i) c->NormalizationGain();
    EXPECT_DOUBLE_EQ(c->NormalizationGain(), 1300.0);  // average 0 counts as 10
    c->Level = 7;  // sum 7: the average rounds down to 0 as well
    EXPECT_DOUBLE_EQ(c->NormalizationGain(), 1300.0);
    c->LevelHistory.fill(1);
    c->Level = 1;
    EXPECT_DOUBLE_EQ(c->NormalizationGain(), 13000.0);  // the highest gain
}

TEST_F(VoiceControls, VolumeSliderMapping) {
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
        c->InputGain = 42.0;
        c->OutputGain = 43.0;
        c->SetInputVolume(tc.x);
        c->SetOutputVolume(tc.x);
        EXPECT_NEAR(c->InputGain, tc.gain < 0 ? 42.0 : tc.gain, 1e-12);
        EXPECT_NEAR(c->OutputGain, tc.gain < 0 ? 43.0 : tc.gain, 1e-12);
    }
}

TEST_F(VoiceControls, ActivationLevelIsClampedToTheSampleWidth) {
    struct TCase {
        int bits;
        std::int32_t v;
        std::int32_t stored;
    };
    const TCase cases[] = {
        {16, -500, 500},    {16, 32767, 32767},
        {16, 40000, 32767}, {16, std::numeric_limits<std::int32_t>::min(), 32767},
        {16, 0, 0},         {8, 100, 100},
        {8, -200, 127},
    };
    for (const auto& tc : cases) {
        c->BitsPerSample = tc.bits;
        c->SetActivationLevel(tc.v);
        EXPECT_EQ(c->ActivationLevel, tc.stored) << tc.bits << " bits, " << tc.v;
    }
    c->BitsPerSample = 24;
    c->ActivationLevel = 7;
    try {
        c->SetActivationLevel(1);
        ADD_FAILURE();
    } catch (const EOrvaneError& e) {
        EXPECT_STREQ(e.what(), "Unknown bits format");
    }
    EXPECT_EQ(c->ActivationLevel, 7);
}

TEST_F(VoiceControls, PlayerGainIsClippedAndStartsOverForEachNewPlayer) {
    EXPECT_EQ(c->PlaybackGain(5), 1.0f);
    c->SetPlayerGain(5, 0.5);
    EXPECT_EQ(c->PlaybackGain(5), 0.5f);
    c->SetPlayerGain(5, std::nan(""));  // ignored
    EXPECT_EQ(c->PlayerGain(5), 0.5);
    c->SetPlayerGain(5, 7.0);
    EXPECT_EQ(c->PlayerGain(5), 2.0);
    c->SetPlayerGain(5, -1.0);
    EXPECT_EQ(c->PlayerGain(5), 0.0);
    c->SetPlayerGain(5, 1.5);
    c->SetPlayerMuted(5, true);
    EXPECT_TRUE(c->PlayerMuted(5));
    EXPECT_EQ(c->PlaybackGain(5), 0.0f);
    EXPECT_EQ(c->PlayerGain(5), 1.5);  // unmuting brings the volume back
    c->SetPlayerMuted(5, false);
    EXPECT_EQ(c->PlaybackGain(5), 1.5f);
    EXPECT_EQ(c->PlaybackGain(6), 1.0f);

    // Whoever gets the id next starts at 100 %, not muted.
    c->DoAddRoom(1, "Lobby");
    c->SetPlayerMuted(5, true);
    c->DoAddPlayer(5, 1, "Ann");
    EXPECT_EQ(c->PlaybackGain(5), 1.0f);
    c->SetPlayerGain(5, 0.3);
    c->SetPlayerMuted(5, true);
    c->DoDeletePlayer(5);
    EXPECT_FALSE(c->PlayerMuted(5));
    EXPECT_EQ(c->PlayerGain(5), 1.0);
}

}  // namespace
}  // namespace orvane
