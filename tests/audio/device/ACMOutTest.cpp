/*
 * Checks the queued output route, in which blocks written to a TACMOut reach a fake playback
 * device through the output mixer. SetUp adds the queue's source to the mixer before opening the
 * speaker stream. It also prepares eight ramp blocks of 1920 samples that continue one another, so
 * every sample value is distinct. Each test opens the queue at 8000 Hz, writes blocks, and drives
 * Stream()->Play to compare what the device heard with the queue's counters.
 */
#include <gtest/gtest.h>

#include "DeviceTestUtil.h"
#include "audio/device/ACMOut.h"
#include "audio/device/FakeSoundBackend.h"
#include "audio/device/OutputStream.h"

namespace orvane {
namespace {

using test::Ramp;
constexpr auto Playback = TSoundDirection::Playback;

// The queue as a source of the output mixer, played by a fake device.
struct ACMOutTest : ::testing::Test {
    TFakeSoundBackend fake;
    TOutputMixer mixer;
    std::unique_ptr<TOutputStream> speaker;
    TACMOut out;
    std::vector<std::vector<std::int16_t>> blocks;

    void SetUp() override {
        mixer.Add(out.Source());
        // Open reports failure as a device error that tests true, so ASSERT_FALSE means the
        // default speaker opened.
        ASSERT_FALSE(TOutputStream::Open(fake, "", {}, mixer, {}, speaker));
        // Block i starts where block i-1 ended (1, 1921, 3841, ...), and all eight stay below the
        // ramp's wrap at 30000, so no value repeats across blocks.
        for (int i = 0; i < 8; ++i) blocks.push_back(Ramp(1920, 1 + i * 1920));
    }
    // 3840 bytes is one whole block of 1920 16-bit samples.
    void Write(int i) { out.Write(blocks[i].data(), 3840); }
    TFakeSoundBackend::TStream* Stream() { return fake.Stream(Playback); }
    std::vector<std::int16_t> Joined(int from, int to) {
        std::vector<std::int16_t> all;
        for (int i = from; i < to; ++i) all.insert(all.end(), blocks[i].begin(), blocks[i].end());
        return all;
    }
};

TEST_F(ACMOutTest, EmptyWritesAndWritesWhileInactiveDoNothing) {
    out.Write(blocks[0].data(), 3840);
    EXPECT_EQ(out.BufferCount(), 0u);
    out.Open(8000);
    out.Write(blocks[0].data(), 0);
    EXPECT_EQ(out.BufferCount(), 0u);
    EXPECT_EQ(out.HeldBack(), 4);
    EXPECT_THROW(TACMOut().Open(22050), EACMOut) << "the output mixer's rate only";
}

TEST_F(ACMOutTest, HoldsBackFourBlocksThenPlaysFiveBackToBack) {
    out.Open(8000);
    for (int i = 0; i < 4; ++i) Write(i);
    EXPECT_EQ(out.PendingCount(), 4u);
    EXPECT_EQ(out.BufferCount(), 4u);
    // With four blocks held back, the device gets only silence.
    EXPECT_EQ(Stream()->Play(1920), std::vector<std::int16_t>(1920, 0)) << "nothing released";

    Write(4);
    EXPECT_EQ(out.PendingCount(), 0u);
    // The fifth write releases all five, and even pulled 160 samples at a time they play with no
    // gap between them.
    EXPECT_EQ(Stream()->Play(1920 * 5, 160), Joined(0, 5));
    EXPECT_EQ(out.BufferCount(), 0u);
    EXPECT_EQ(out.Underruns(), 0u) << "silence before the first release is no underrun";

    // Run dry: silence, then the next block plays at once, without a new hold-back.
    EXPECT_EQ(Stream()->Play(500), std::vector<std::int16_t>(500, 0));
    // Underruns are counted in samples, so 500 silent samples after the release count 500.
    EXPECT_EQ(out.Underruns(), 500u);
    Write(5);
    EXPECT_EQ(Stream()->Play(1920), blocks[5]);
}

TEST_F(ACMOutTest, ABlockCountsAsQueuedUntilItsLastSampleWasPlayed) {
    // With no hold-back, each block is released as soon as it is written.
    out.SetNumBuffers(0);
    out.Open(8000);
    Write(0);
    Write(1);
    Stream()->Play(1919);
    // 1919 of the 1920 samples have played, so the first block still counts.
    EXPECT_EQ(out.BufferCount(), 2u);
    Stream()->Play(1);
    EXPECT_EQ(out.BufferCount(), 1u);
    Stream()->Play(1920);
    EXPECT_EQ(out.BufferCount(), 0u);
}

TEST_F(ACMOutTest, CloseDropsWhatIsQueuedAndReopenHoldsBackAgain) {
    out.Open(8000);
    for (int i = 0; i < 6; ++i) Write(i);
    Stream()->Play(1000);
    out.Close();
    EXPECT_EQ(out.BufferCount(), 0u);
    EXPECT_EQ(Stream()->Play(100), std::vector<std::int16_t>(100, 0)) << "dropped unplayed";

    out.Open(8000);
    EXPECT_EQ(out.HeldBack(), 4);
    for (int i = 0; i < 4; ++i) Write(i);
    EXPECT_EQ(Stream()->Play(100), std::vector<std::int16_t>(100, 0));
    Write(4);
    EXPECT_EQ(Stream()->Play(1920 * 5), Joined(0, 5));
}

TEST(ACMOutDeviceTest, DeviceThatRefusesTheRateIsResampled) {
    TFakeSoundBackend fake;
    auto* device = fake.Device(Playback);
    device->Rates = {48000};
    device->DefaultRate = 48000;
    TOutputMixer mixer;
    TACMOut out;
    mixer.Add(out.Source());
    std::unique_ptr<TOutputStream> speaker;
    ASSERT_FALSE(TOutputStream::Open(fake, "", {}, mixer, {}, speaker));
    // The fake device accepts only 48000 Hz, so the 8000 Hz mixer output must be resampled.
    ASSERT_EQ(speaker->DeviceRate(), 48000);
    out.SetNumBuffers(0);
    out.Open(8000);
    // One second of a 500 Hz tone at 8000 Hz, passed to Write as bytes (two per sample).
    const auto tone = test::Sine(8000, 500, 8000);
    out.Write(tone.data(), static_cast<std::uint32_t>(tone.size() * 2));
    ASSERT_EQ(fake.Stream(Playback)->Rate(), 48000);
    const auto sound = fake.Stream(Playback)->Play(40000, 480);
    // 40000 frames at 48 kHz are about 0.83 s, enough for the zero-crossing estimate to land
    // within 10 Hz of 500.
    EXPECT_NEAR(test::ZeroCrossingRate(sound, 48000), 500, 10);
    // The extra 9000 frames take playback past one second, covering the rest of the tone plus the
    // resampler's lag.
    fake.Stream(Playback)->Play(9000, 480);
    EXPECT_EQ(out.BufferCount(), 0u);
}

}  // namespace
}  // namespace orvane
