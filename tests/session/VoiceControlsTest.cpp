/*
 * Checks three session controls on TFakeClient. The speaker volume slider maps x in 0..2 to a gain
 * of 10^(x - 1) and ignores values outside that range or NaN. SendVoice codes a captured frame
 * only when its Sent flag is set, and zero-pads a short block to a whole frame. The per-player
 * gain and mute are clamped, kept apart from each other and reset when a player with that id is
 * added or deleted.
 */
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

    TTrace trace;
    std::unique_ptr<TFakeClient> c;
};

// The microphone's controls (level, gate, gain) belong to the capture pipeline, which has
// their tests; the session keeps the speaker's volume and the listener's per player.
TEST_F(VoiceControls, OutputVolumeSliderMapping) {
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
        // 43 is out of the slider's range, so a gain left unchanged is told apart from any gain
        // the mapping gives.
        c->OutputGain = 43.0;
        c->SetOutputVolume(tc.x);
        EXPECT_NEAR(c->OutputGain, tc.gain < 0 ? 43.0 : tc.gain, 1e-12);
    }
}

TEST_F(VoiceControls, OnlyAFrameThePipelineLetThroughIsCodedPaddedToAWholeFrame) {
    // Exactly sized, so a read past the block shows under AddressSanitizer.
    std::vector<std::int16_t> block(1000, 300);
    // Sent starts false, so this block must not reach the encoder.
    TCapturedFrame f{block.data(), 1000, 300, false};
    EXPECT_FALSE(c->SendVoice(f));
    EXPECT_THAT(c->EncoderInput, Each(0x5555));
    f.Sent = true;
    ASSERT_TRUE(c->SendVoice(f));
    // 1000 samples become one 1920-sample frame with 920 zeros after them.
    ASSERT_EQ(c->EncoderInput.size(), 1920u);
    EXPECT_THAT(std::vector<std::int16_t>(c->EncoderInput.begin(), c->EncoderInput.begin() + 1000),
                Each(300));
    EXPECT_THAT(std::vector<std::int16_t>(c->EncoderInput.begin() + 1000, c->EncoderInput.end()),
                Each(0));
    std::vector<std::int16_t> longBlock(3000, 5);
    ASSERT_TRUE(c->SendVoice({longBlock.data(), 3000, 5, true}));
    EXPECT_THAT(c->EncoderInput, Each(5));
}

TEST_F(VoiceControls, PlayerGainIsClippedAndStartsOverForEachNewPlayer) {
    EXPECT_EQ(c->PlaybackGain(5), 1.0f);
    c->SetPlayerGain(5, 0.5);
    EXPECT_EQ(c->PlaybackGain(5), 0.5f);
    c->SetPlayerGain(5, std::nan(""));  // ignored
    EXPECT_EQ(c->PlayerGain(5), 0.5);
    // 7.0 is clamped to 2.0 and, below, -1.0 to 0.0.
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
    // The mute set before player 5 exists is dropped when DoAddPlayer adds it.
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
