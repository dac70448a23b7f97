#include <gtest/gtest.h>

#include "DeviceTestUtil.h"
#include "audio/device/DxOut.h"
#include "audio/device/FakeSoundBackend.h"
#include "audio/device/OutputStream.h"

namespace orvane {
namespace {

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

// The ring as a source of the output mixer, played by a fake device.
struct DxOutTest : ::testing::Test {
    TFakeSoundBackend fake;
    TOutputMixer mixer;
    TDxOut dx{8000, 3840};
    std::unique_ptr<TOutputStream> speaker;
    TSamples a = Ramp(1920, 1), b = Ramp(1920, 5001);

    void SetUp() override {
        mixer.Add(dx.Ring());
        ASSERT_FALSE(TOutputStream::Open(fake, "", {true, 0.0}, mixer, {}, speaker));
    }
    TFakeSoundBackend::TStream& Stream() { return *fake.Stream(Playback); }
    void Write(const TSamples& s) { dx.Write(s.data(), static_cast<std::uint32_t>(s.size() * 2)); }
};

TEST_F(DxOutTest, FirstWriteLeadsInThenStartsLooping) {
    EXPECT_EQ(dx.Ring().Size(), 7680u) << "four blocks of 3840 bytes";
    EXPECT_TRUE(Stream().Started());
    EXPECT_EQ(Stream().Play(100), Zeros(100));  // stopped: silence, cursor stays
    EXPECT_EQ(dx.Ring().PlayCursor(), 0u);
    Write(a);
    EXPECT_TRUE(dx.Playing());
    EXPECT_EQ(dx.WritePosition(), 4608);
    EXPECT_TRUE(dx.DataWritten());
    // 768 bytes of zeros at offset 0, the block at 768.
    EXPECT_EQ(Stream().Play(384 + 1920, 100), Cat({Zeros(384), a}));
    EXPECT_EQ(dx.Ring().PlayCursor(), 2304u);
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
    EXPECT_EQ(dx.WritePosition(), static_cast<std::int32_t>(dx.Ring().PlayCursor() * 2));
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
    EXPECT_EQ(dx.Ring().PlayCursor(), 1420u);
}

// A ring that no output takes from holds two rings' worth of writes; further blocks are
// dropped, not queued without end.
TEST_F(DxOutTest, WritesTheOutputDoesNotTakeAreDropped) {
    speaker.reset();
    for (int i = 0; i < 8; ++i) Write(i % 2 ? b : a);
    const auto position = dx.WritePosition();
    Write(a);
    EXPECT_EQ(dx.WritePosition(), position) << "no room: dropped";
    ASSERT_FALSE(TOutputStream::Open(fake, "", {true, 0.0}, mixer, {}, speaker));
    Stream().Play(1920);
    Write(a);
    EXPECT_NE(dx.WritePosition(), position) << "taken: room again";
}

TEST_F(DxOutTest, BlockLargerThanTheRingIsDropped) {
    const auto huge = Ramp(1920 * 5);
    Write(huge);
    EXPECT_FALSE(dx.Playing());
    Write(a);
    EXPECT_EQ(Stream().Play(384 + 1920).back(), a.back());
}

TEST(DxOutCreateTest, BadBlocksAndRatesRaise) {
    try {
        TDxOut dx(8000, 0);
        FAIL() << "created";
    } catch (const ESoundRing& e) {
        EXPECT_STREQ(e.what(), "SoundRing-Create At least one parameter is invalid.");
    }
    EXPECT_THROW(TDxOut(8000, 3841), ESoundRing) << "half a sample";
    EXPECT_THROW(TDxOut(22050, 3840), ESoundRing) << "not the output mixer's rate";
}

}  // namespace
}  // namespace orvane
