#include <gtest/gtest.h>

#include "DeviceTestUtil.h"
#include "audio/device/DxOut.h"
#include "audio/device/FakeSoundBackend.h"

namespace orvane {
namespace {

using test::Pcm8k;
using test::Ramp;
constexpr auto Playback = TSoundDirection::Playback;
using TSamples = std::vector<std::int16_t>;

TSamples Zeros(std::size_t n) { return TSamples(n, 0); }
TSamples Cat(std::initializer_list<TSamples> parts) {
    TSamples all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
TSamples Slice(const TSamples& s, std::size_t from, std::size_t to) {
    return TSamples(s.begin() + from, s.begin() + to);
}

struct DxOutTest : ::testing::Test {
    TFakeSoundBackend fake;
    TDxOut dx{Pcm8k(), {}, 3840, {}, fake};
    TSamples a = Ramp(1920, 1), b = Ramp(1920, 5001);

    TFakeSoundBackend::TStream& Stream() { return *fake.Stream(Playback); }
    void Write(const TSamples& s) { dx.Write(s.data(), static_cast<std::uint32_t>(s.size() * 2)); }
};

TEST_F(DxOutTest, FirstWriteLeadsInThenStartsLooping) {
    EXPECT_EQ(dx.Ring().Size(), 15360u);
    EXPECT_TRUE(Stream().Started());
    EXPECT_EQ(Stream().Play(100), Zeros(100));  // stopped: silence, cursor stays
    EXPECT_EQ(dx.Ring().PlayCursor(), 0u);
    Write(a);
    EXPECT_TRUE(dx.Playing());
    EXPECT_EQ(dx.WritePosition(), 4608);
    EXPECT_TRUE(dx.DataWritten());
    // 768 bytes of zeros at offset 0, the block at 768.
    EXPECT_EQ(Stream().Play(384 + 1920, 100), Cat({Zeros(384), a}));
    EXPECT_EQ(dx.Ring().PlayCursor(), 4608u);
}

TEST_F(DxOutTest, BlocksFollowEachOtherThenOneBlockOfSilenceThenStop) {
    Write(a);
    Stream().Play(384 + 1000);
    Write(b);  // while playing: right behind the previous block, no lead-in
    EXPECT_EQ(dx.WritePosition(), 8448);
    dx.Write(nullptr, 0);  // one block of zeros behind the data
    EXPECT_EQ(dx.WritePosition(), 12288);
    EXPECT_FALSE(dx.DataWritten());
    EXPECT_TRUE(dx.Playing());
    EXPECT_EQ(Stream().Play(920 + 1920 + 1920), Cat({Slice(a, 1000, 1920), b, Zeros(1920)}));
    dx.Write(nullptr, 0);  // the second empty tick stops and moves to the cursor
    EXPECT_FALSE(dx.Playing());
    EXPECT_EQ(dx.WritePosition(), static_cast<std::int32_t>(dx.Ring().PlayCursor()));
    EXPECT_EQ(dx.WritePosition(), (384 + 1920 * 3) * 2);
    dx.Write(nullptr, 0);  // while stopped: nothing
    EXPECT_EQ(dx.WritePosition(), (384 + 1920 * 3) * 2);
    EXPECT_EQ(Stream().Play(50), Zeros(50));
}

TEST_F(DxOutTest, BlockWrittenNearTheEndWrapsToTheStart) {
    Write(a);
    // Stop with the cursor at 15360 - 1000 - 768 bytes, so the next block starts 1000 bytes
    // before the end of the ring.
    Stream().Play(6796);
    dx.Write(nullptr, 0);
    dx.Write(nullptr, 0);
    ASSERT_EQ(dx.WritePosition(), 13592);
    Write(b);
    EXPECT_EQ(dx.WritePosition(), 2840);
    // 500 samples at the end of the ring, the other 1420 at its start.
    EXPECT_EQ(Stream().Play(384 + 1920), Cat({Zeros(384), b}));
    EXPECT_EQ(dx.Ring().PlayCursor(), 2840u);
}

TEST_F(DxOutTest, LostDeviceDropsBlocksAndIsReportedOnce) {
    std::vector<std::string> errors;
    dx.OnDeviceError = [&](const std::string& m) { errors.push_back(m); };
    Write(a);
    Stream().Fail();
    const auto position = dx.WritePosition();
    Write(b);
    dx.Write(nullptr, 0);
    EXPECT_EQ(dx.WritePosition(), position);
    EXPECT_FALSE(dx.Playing());
    dx.Pump();
    dx.Pump();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "SoundRing-Device The specified resource does not exist.");
}

TEST_F(DxOutTest, BlockLargerThanTheRingIsDropped) {
    const auto huge = Ramp(1920 * 5);
    Write(huge);
    EXPECT_FALSE(dx.Playing());
    Write(a);
    EXPECT_EQ(Stream().Play(384 + 1920).back(), a.back());
}

TEST(DxOutCreateTest, FailuresRaiseAndResampling) {
    TFakeSoundBackend fake;
    fake.Device(Playback)->OpenError = TDeviceFault::NoDevice;
    try {
        TDxOut dx(Pcm8k(), {}, 3840, {}, fake);
        FAIL() << "created";
    } catch (const ESoundRing& e) {
        EXPECT_STREQ(e.what(), "SoundRing-Create The specified resource does not exist.");
    }
    fake.Device(Playback)->OpenError = {};
    EXPECT_THROW(TDxOut(Pcm8k(), {}, 0, {}, fake), ESoundRing);
    EXPECT_THROW(TDxOut(MakeWaveFormat(PcmFormatTag, 1, 8000, 8000, 1, 8), {}, 3840, {}, fake),
                 ESoundRing);
    EXPECT_EQ(fake.StreamCount(), 0u);

    fake.Device(Playback)->Rates = {44100};
    fake.Device(Playback)->DefaultRate = 44100;
    TDxOut dx(Pcm8k(), {}, 3840, {}, fake);
    EXPECT_EQ(fake.Stream(Playback)->Rate(), 44100);
    const auto tone = test::Sine(1920, 400, 8000);
    dx.Write(tone.data(), 3840);
    const auto sound = fake.Stream(Playback)->Play(44100 * 240 / 1000, 441);
    // Skip the lead-in and the filter's start.
    EXPECT_NEAR(test::ZeroCrossingRate(TSamples(sound.begin() + 3000, sound.end()), 44100), 400,
                10);
}

}  // namespace
}  // namespace orvane
