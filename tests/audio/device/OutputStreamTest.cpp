// The one output stage on a fake device: the mixer's sum of its sources, the echo reference fed
// with exactly what was played and when it was heard, the low-delay playout as a source, and the
// device's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "DeviceTestUtil.h"
#include "audio/EchoReference.h"
#include "audio/Playout.h"
#include "audio/device/ACMOut.h"
#include "audio/device/DxOut.h"
#include "audio/device/FakeSoundBackend.h"
#include "audio/device/OutputStream.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using TSamples = std::vector<std::int16_t>;
constexpr auto Playback = TSoundDirection::Playback;

// Plays one value for a number of samples (all the time when unset), then nothing.
class TLevelSource : public TOutputSource {
  public:
    TLevelSource(std::int16_t level, std::optional<int> samples = {})
        : level_(level), left_(samples) {}
    bool Render(std::int16_t* out, int count, TSoundClock::time_point) noexcept override {
        if (left_ && *left_ <= 0) return false;
        const int n = left_ ? std::min(count, *left_) : count;
        std::fill(out, out + n, level_);
        std::fill(out + n, out + count, std::int16_t{0});
        if (left_) *left_ -= n;
        return true;
    }

  private:
    std::int16_t level_;
    std::optional<int> left_;
};

// Every frame decodes to one constant value: its payload's first byte times 100.
class TTagDecoder : public TFrameDecoder {
  public:
    void Decode(const std::uint8_t* payload, std::size_t, std::int16_t* pcm) override {
        std::fill(pcm, pcm + FrameSamples, static_cast<std::int16_t>(payload[0] * 100));
    }
    void Conceal(std::int16_t* pcm) override { std::fill(pcm, pcm + FrameSamples, 0); }
};

struct OutputStream : ::testing::Test {
    TFakeSoundBackend fake;
    TOutputMixer mixer;
    std::unique_ptr<TOutputStream> speaker;
    std::atomic<int> notices{0};

    void Open(TOutputStream::TTiming timing = {}) {
        ASSERT_FALSE(TOutputStream::Open(
            fake, "", timing, mixer, [this] { ++notices; }, speaker));
    }
    TFakeSoundBackend::TStream& Device() { return *fake.Stream(Playback); }
};

TEST_F(OutputStream, TheMixerSumsItsSources) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> levels;
        bool muted;
        std::int16_t heard;
    } cases[] = {
        {"nothing to play", {}, false, 0},
        {"one source comes out as it is", {1234}, false, 1234},
        {"the voices and the loopback", {1000, -300}, false, 700},
        {"three sources", {1000, 2000, 3000}, false, 6000},
        {"clipped above", {30000, 10000}, false, 32767},
        {"clipped below", {-30000, -10000}, false, -32768},
        {"clipped only in the end", {30000, 10000, -20000}, false, 20000},
        {"the speaker muted", {1000, 2000}, true, 0},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<TLevelSource>> sources;
        for (std::int16_t level : c.levels) {
            sources.push_back(std::make_unique<TLevelSource>(level));
            ASSERT_TRUE(mixer.Add(*sources.back()));
        }
        mixer.SetMuted(c.muted);
        EXPECT_EQ(Device().Play(400, 160), TSamples(400, c.heard));
        for (auto& s : sources) mixer.Remove(*s);
        mixer.SetMuted(false);
    }
    EXPECT_EQ(mixer.Clock(), 400u * std::size(cases)) << "the clock runs, sound or not";
}

// The voices of each route at once, each with what it is known to play: the queue's block, the
// ring's lead-in and block, the low-delay playout's two speakers at their own volumes; a source
// that ends leaves the others as they were.
TEST_F(OutputStream, EachRouteComesOutAsItPlaysAndASourceMayEnd) {
    TACMOut queue;
    queue.SetNumBuffers(0);
    queue.Open(8000);
    TDxOut ring(8000, 3840);
    TLowDelayPlayout playout([] { return std::make_unique<TTagDecoder>(); });
    for (TOutputSource* s :
         std::initializer_list<TOutputSource*>{&queue.Source(), &ring.Ring(), &playout})
        ASSERT_TRUE(mixer.Add(*s));
    Open();
    playout.Open(3);
    playout.Open(4);
    playout.SetPlayerGain(4, 0.5f);  // the listener's volume for player 4
    playout.SetOutputGain(2.0f);     // and the speaker's
    const std::uint8_t tag3 = 10, tag4 = 20;
    playout.Deliver(3, 1, &tag3, 1);
    playout.Deliver(4, 1, &tag4, 1);
    const TSamples block = test::Ramp(1920, 1);
    queue.Write(block.data(), 3840);
    ring.Write(block.data(), 3840);

    const TSamples heard = Device().Play(2 * 1920, 160);
    const std::size_t voices = TJitterEstimate::InitialTarget;  // the playout's first delay
    for (std::size_t i = 0; i < heard.size(); i += 97) {
        int expected = i < 1920 ? block[i] : 0;                                   // the queue
        if (i >= 384 && i < 384 + 1920) expected += block[i - 384];               // the ring
        if (i >= voices && i < voices + 1920) expected += (1000 + 2000 / 2) * 2;  // the voices
        ASSERT_EQ(heard[i], std::clamp(expected, -32768, 32767)) << "sample " << i;
    }
}

TEST_F(OutputStream, TheReferenceGetsWhatWasPlayedWithTheTimeItIsHeard) {
    TEchoReference reference;
    mixer.SetReference(&reference);
    TLevelSource loud(8000, 700), quiet(-500);
    mixer.Add(loud);
    mixer.Add(quiet);
    Open();
    Device().Latency = 35ms;
    TSamples played = Device().Play(400, 160);
    mixer.SetMuted(true);
    const TSamples muted = Device().Play(400, 160);
    played.insert(played.end(), muted.begin(), muted.end());
    mixer.SetMuted(false);
    const TSamples after = Device().Play(400, 160);
    played.insert(played.end(), after.begin(), after.end());
    ASSERT_EQ(played[0], 7500);
    ASSERT_EQ(played[600], 0) << "muted";
    ASSERT_EQ(played[1000], -500);

    TSamples seen(played.size());
    EXPECT_EQ(reference.Read(seen.data(), seen.size(), fake.Origin + Device().Latency),
              seen.size());
    EXPECT_EQ(seen, played);
}

// Behind a device at 48 kHz a sample reaches the reference with the moment it comes out of the
// resampler, not the moment it went in.
TEST_F(OutputStream, TheReferenceTimesSoundBehindTheResampler) {
    fake.Device(Playback)->Rates = {48000};
    fake.Device(Playback)->DefaultRate = 48000;
    TEchoReference reference;
    mixer.SetReference(&reference);
    // One loud sample in the middle of silence, at the mixer's sample 1000.
    struct TClick : TOutputSource {
        int at = 0;
        bool Render(std::int16_t* out, int count, TSoundClock::time_point) noexcept override {
            for (int i = 0; i < count; ++i) out[i] = at + i == 1000 ? 20000 : 0;
            at += count;
            return true;
        }
    } click;
    mixer.Add(click);
    Open();
    ASSERT_EQ(speaker->DeviceRate(), 48000);
    const TSamples heard = Device().Play(48000 / 2, 441);
    const auto peak = std::max_element(heard.begin(), heard.end()) - heard.begin();
    TSamples seen(4000);
    reference.Read(seen.data(), seen.size(), fake.Origin);
    const auto peakSeen = std::max_element(seen.begin(), seen.end()) - seen.begin();
    EXPECT_NEAR(static_cast<double>(peakSeen), static_cast<double>(peak) / 6, 1.0);
}

// The low-delay playout is a source like any other: each voice is pulled as it arrives, the
// speaker's mute silences it while the players still show as talking.
TEST_F(OutputStream, TheLowDelayPlayoutIsPulledAsItArrives) {
    TLowDelayPlayout playout([] { return std::make_unique<TTagDecoder>(); });
    mixer.Add(playout);
    Open({true, 0.04});
    EXPECT_TRUE(Device().Started());
    EXPECT_DOUBLE_EQ(Device().Period(), 0.04);
    playout.Open(3);
    playout.Open(4);
    Device().Play(800, 160);
    const std::uint8_t tag3 = 10, tag4 = 20;
    playout.Deliver(3, 500, &tag3, 1);  // arrives at 100 ms
    playout.Deliver(4, 77, &tag4, 1);
    const TSamples played = Device().Play(4000, 160);
    const std::size_t start = TJitterEstimate::InitialTarget;
    EXPECT_EQ(played[start - 1], 0);
    EXPECT_EQ(played[start], 3000);
    EXPECT_EQ(played[start + 1919], 3000);
    EXPECT_EQ(played[start + 1920], 0);
    const TPlayerSet talking = playout.TakeTalking();
    EXPECT_TRUE(talking.Contains(3) && talking.Contains(4));
    EXPECT_EQ(playout.DelayMs(), TJitterEstimate::InitialTarget / 8);

    mixer.SetMuted(true);
    const std::uint8_t again = 10;
    playout.Deliver(3, 501, &again, 1);
    const TSamples muted = Device().Play(2400, 160);
    EXPECT_EQ(muted, TSamples(2400, 0));
    EXPECT_TRUE(playout.TakeTalking().Contains(3));

    // Behind a device at its own rate: 240 ms of the frame at 48 kHz.
    mixer.Remove(playout);
    mixer.SetMuted(false);
    speaker.reset();
    fake.Device(Playback)->Rates = {48000};
    fake.Device(Playback)->DefaultRate = 48000;
    TLowDelayPlayout fresh([] { return std::make_unique<TTagDecoder>(); });
    mixer.Add(fresh);
    ASSERT_NO_FATAL_FAILURE(Open({true, 0.04}));
    fresh.Open(1);
    const std::uint8_t tag = 50;
    fresh.Deliver(1, 1, &tag, 1);
    const TSamples resampled = Device().Play(48000 * 4 / 10, 960);
    const auto loud =
        std::count_if(resampled.begin(), resampled.end(), [](std::int16_t v) { return v > 4000; });
    EXPECT_NEAR(static_cast<double>(loud), 240 * 48, 200);
}

TEST_F(OutputStream, ReportsALostDeviceAndTheClockPassingAMark) {
    Open();
    speaker->WakeAt(1000);
    Device().Play(999);
    EXPECT_EQ(notices.load(), 0);
    Device().Play(1);
    ASSERT_TRUE(test::Until([&] { return notices.load() == 1; }, 5s));
    Device().Play(5000);
    speaker->Rearm();
    EXPECT_FALSE(speaker->Lost());

    Device().Fail();
    ASSERT_TRUE(test::Until([&] { return notices.load() == 2; }, 5s));
    EXPECT_TRUE(speaker->Lost());

    speaker.reset();
    fake.Device(Playback)->OpenError = TDeviceFault::Busy;
    std::unique_ptr<TOutputStream> none;
    EXPECT_EQ(TOutputStream::Open(fake, "", {}, mixer, {}, none).Fault(), TDeviceFault::Busy);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(fake.StreamCount(), 0u);
}

}  // namespace
}  // namespace orvane
