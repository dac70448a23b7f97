#include <gtest/gtest.h>

#include "DeviceTestUtil.h"
#include "audio/device/ACMOut.h"
#include "audio/device/FakeSoundBackend.h"

namespace orvane {
namespace {

using test::Pcm8k;
using test::Ramp;
constexpr auto Playback = TSoundDirection::Playback;

struct ACMOutTest : ::testing::Test {
    TFakeSoundBackend fake;
    TACMOut out{{}, fake};
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::vector<std::int16_t>> played;  // as reported by OnBufferPlayed

    void SetUp() override {
        out.OnBufferPlayed = [this](TACMOut& sender, const TSoundBlock& block) {
            EXPECT_EQ(&sender, &out);
            played.push_back(test::AsSamples(block.Data, block.Size));
        };
        for (int i = 0; i < 8; ++i) blocks.push_back(Ramp(1920, 1 + i * 1920));
    }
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
    out.Open(Pcm8k());
    out.Write(blocks[0].data(), 0);
    EXPECT_EQ(out.BufferCount(), 0u);
    EXPECT_EQ(out.HeldBack(), 4);
}

TEST_F(ACMOutTest, HoldsBackFourBlocksThenPlaysFiveBackToBack) {
    out.Open(Pcm8k());
    for (int i = 0; i < 4; ++i) Write(i);
    EXPECT_EQ(out.PendingCount(), 4u);
    EXPECT_EQ(out.BufferCount(), 4u);
    EXPECT_FALSE(Stream()->Started());  // nothing reached the device

    Write(4);
    EXPECT_EQ(out.PendingCount(), 0u);
    ASSERT_TRUE(Stream()->Started());
    EXPECT_EQ(Stream()->Play(1920 * 5, 160), Joined(0, 5));
    out.Pump();
    ASSERT_EQ(played.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(played[i], blocks[i]);
    EXPECT_EQ(out.BufferCount(), 0u);

    // Run dry: silence, then the next block plays at once, without a new hold-back.
    EXPECT_EQ(Stream()->Play(500), std::vector<std::int16_t>(500, 0));
    EXPECT_EQ(out.Device()->Underruns(), 500u);
    Write(5);
    EXPECT_EQ(Stream()->Play(1920), blocks[5]);
}

TEST_F(ACMOutTest, PlayedReportComesOnlyOnceTheBlockWasPlayed) {
    out.SetNumBuffers(0);
    out.Open(Pcm8k());
    Write(0);
    Write(1);
    Stream()->Play(1919);
    out.Pump();
    EXPECT_TRUE(played.empty());
    Stream()->Play(1);
    out.Pump();
    ASSERT_EQ(played.size(), 1u);
    Stream()->Play(1920);
    out.Pump();
    EXPECT_EQ(played.size(), 2u);
}

TEST_F(ACMOutTest, CloseDropsWhatIsQueuedAndReopenHoldsBackAgain) {
    out.Open(Pcm8k());
    for (int i = 0; i < 6; ++i) Write(i);
    Stream()->Play(1000);
    out.Close();
    EXPECT_EQ(out.BufferCount(), 0u);
    out.Pump();
    EXPECT_TRUE(played.empty());  // late reports of the reset buffers

    out.Open(Pcm8k());
    EXPECT_EQ(out.HeldBack(), 4);
    for (int i = 0; i < 4; ++i) Write(i);
    EXPECT_FALSE(Stream()->Started());
    Write(4);
    EXPECT_EQ(Stream()->Play(1920 * 5), Joined(0, 5));
}

TEST_F(ACMOutTest, DeviceThatRefusesTheRateIsResampled) {
    auto* speaker = fake.Device(Playback);
    speaker->Rates = {48000};
    speaker->DefaultRate = 48000;
    out.SetNumBuffers(0);
    out.Open(Pcm8k());
    const auto tone = test::Sine(8000, 500, 8000);
    out.Write(tone.data(), static_cast<std::uint32_t>(tone.size() * 2));
    ASSERT_EQ(Stream()->Rate(), 48000);
    const auto sound = Stream()->Play(40000, 480);
    EXPECT_NEAR(test::ZeroCrossingRate(sound, 48000), 500, 10);
    Stream()->Play(9000, 480);
    out.Pump();
    EXPECT_EQ(played.size(), 1u);
}

TEST_F(ACMOutTest, OpenErrorsAndALostDevice) {
    auto* speaker = fake.Device(Playback);
    speaker->OpenError = TDeviceFault::Busy;
    try {
        out.Open(Pcm8k());
        FAIL() << "no exception";
    } catch (const EACMOut& e) {
        EXPECT_STREQ(e.ClassName(), "EACMOut");
        EXPECT_STREQ(e.what(), "WaveOutOpen The specified resource is already in use.");
    }
    EXPECT_FALSE(out.Active());
    speaker->OpenError = {};

    std::vector<std::string> errors;
    out.OnDeviceError = [&](const std::string& m) { errors.push_back(m); };
    out.SetNumBuffers(0);
    out.Open(Pcm8k());
    Write(0);
    Stream()->Fail();
    out.Write(blocks[1].data(), 3840);  // before the owner heard of it: no harm
    out.Pump();
    out.Pump();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "WaveOut-Device The specified resource does not exist.");
    EXPECT_FALSE(out.Active());
    EXPECT_EQ(out.BufferCount(), 0u);
    EXPECT_EQ(fake.StreamCount(), 0u);

    out.Open(Pcm8k());
    Write(2);
    EXPECT_EQ(Stream()->Play(1920), blocks[2]);
}

}  // namespace
}  // namespace orvane
