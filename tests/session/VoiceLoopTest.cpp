// The voice loop every front end runs, the slider mappings and the statistics texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "FakeClient.h"
#include "session/StatsText.h"
#include "session/VoiceLoop.h"
#include "session/VoiceSettings.h"

namespace orvane {
namespace {

using testing::TFakeClient;
using testing::TTrace;

// Keeps every call it gets; can fail on demand.
class TRecordingSink : public TPlaybackSink {
  public:
    struct TCall {
        bool HasSamples;
        int ByteCount;
        int FrameBytes;
    };
    void Play(const std::int16_t* samples, int byteCount, int frameBytes) override {
        Calls.push_back({samples != nullptr, byteCount, frameBytes});
        if (Fail) throw std::runtime_error("disk full");
    }
    std::vector<TCall> Calls;
    bool Fail = false;
};

// Gives frames whose samples hold the frame number, or says nothing was captured.
class TCountingSource : public TCaptureSource {
  public:
    bool ReadFrame(std::int16_t* samples, std::size_t count) override {
        ++Frames;
        std::fill(samples, samples + count, static_cast<std::int16_t>(Frames));
        Counts.push_back(count);
        return Captured;
    }
    int Frames = 0;
    bool Captured = true;
    std::vector<std::size_t> Counts;
};

// Stands for the capture pipeline: halves every sample, measures the peak and sends what is
// louder than 100 unless muted; counts what it saw.
class THalvingProcessor final : public TCaptureProcessor {
  public:
    TCapturedFrame ProcessFrame(const std::int16_t* samples, int count) override {
        Counts.push_back(count);
        frame_.assign(samples, samples + count);
        int peak = 0;
        for (auto& s : frame_) {
            s = static_cast<std::int16_t>(s / 2);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        return {frame_.data(), count, static_cast<std::uint16_t>(peak), !Muted && peak > 100};
    }
    void Restart() override { ++Restarts; }
    std::vector<int> Counts;
    int Restarts = 0;
    bool Muted = false;

  private:
    std::vector<std::int16_t> frame_;
};

class VoiceLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        c = std::make_unique<TFakeClient>(trace);
        c->UseStandardFormat();
        c->OwnPlayerId = 7;
        loop.SetCaptureProcessor(&processor);
        loop.SetSession(c.get());
        loop.SetPlayback(&sink);
    }

    // A whole frame of peak level `level`.
    std::vector<std::int16_t> Loud(int level = 5000) const {
        std::vector<std::int16_t> f(1920, 0);
        f[3] = static_cast<std::int16_t>(level);
        f[4] = static_cast<std::int16_t>(-level);
        return f;
    }

    TTrace trace;
    std::unique_ptr<TFakeClient> c;
    TRecordingSink sink;
    THalvingProcessor processor;
    TVoiceLoop loop;
};

TEST_F(VoiceLoop, CapturedFrameIsSentThenOthersArePlayed) {
    c->Playback.assign(1920, 1);
    c->PlaybackTalking.Include(3);
    auto f = Loud();
    TVoiceFrame r = loop.FrameArrived(f.data(), 3840);
    EXPECT_TRUE(r.Sent);
    EXPECT_TRUE(r.Talking.Contains(3));
    EXPECT_TRUE(r.Talking.Contains(7));  // the user at once, whatever was played
    EXPECT_EQ(r.Talking.Count(), 2);
    EXPECT_EQ(r.PlayedBytes, 3840);
    ASSERT_EQ(sink.Calls.size(), 1u);
    EXPECT_TRUE(sink.Calls[0].HasSamples);
    EXPECT_EQ(sink.Calls[0].ByteCount, 3840);
    EXPECT_EQ(sink.Calls[0].FrameBytes, 3840);
    EXPECT_TRUE(r.Captured);
    EXPECT_EQ(r.Level, 2500);
    EXPECT_EQ(c->EncoderInput[3], 2500);  // the processed frame is what is coded
}

TEST_F(VoiceLoop, EmptyFrameNeverTouchesTheLevelMeterButStillPlays) {
    auto f = Loud();
    loop.FrameArrived(f.data(), 3840);
    c->Playback.assign(1920, 1);
    c->PlaybackTalking.Include(3);
    TVoiceFrame r = loop.FrameArrived(nullptr, 0);
    EXPECT_FALSE(r.Sent);
    EXPECT_FALSE(r.Captured);
    EXPECT_EQ(r.Talking.Count(), 1);
    EXPECT_EQ(processor.Counts.size(), 1u);
    EXPECT_EQ(trace.Sent.size(), 1u);
    ASSERT_EQ(sink.Calls.size(), 2u);
    EXPECT_TRUE(sink.Calls[1].HasSamples);
    // A block given with a size of 0 (or too short for a sample) is not processed either.
    EXPECT_FALSE(loop.FrameArrived(f.data(), 0).Sent);
    EXPECT_FALSE(loop.FrameArrived(f.data(), 1).Captured);
    EXPECT_EQ(processor.Counts.size(), 1u);
    // A processed frame from a device goes to the session as it is.
    const TCapturedFrame done{f.data(), 1920, 77, true};
    r = loop.FrameArrived(&done);
    EXPECT_TRUE(r.Sent && r.Captured);
    EXPECT_EQ(r.Level, 77);
    EXPECT_EQ(c->EncoderInput[3], 5000);
    EXPECT_EQ(processor.Counts.size(), 1u);
}

TEST_F(VoiceLoop, UnsentFramesReachTheSessionToo) {
    // The loopback keeps a silent slot for each: the session hears of every captured frame.
    auto f = Loud();
    processor.Muted = true;
    TVoiceFrame r = loop.FrameArrived(f.data(), 3840);
    EXPECT_FALSE(r.Sent);
    EXPECT_FALSE(r.Talking.Contains(7));
    ASSERT_EQ(trace.Sent.size(), 1u);
    EXPECT_FALSE(trace.Sent[0].Sent);
    EXPECT_EQ(trace.Sent[0].Level, 2500);

    // A muted speaker hands the sink an empty frame, every frame.
    c->Playback.assign(1920, 1);
    loop.SpeakerMuted = true;
    sink.Calls.clear();
    r = loop.FrameArrived(nullptr, 0);
    EXPECT_EQ(r.PlayedBytes, 3840);  // what the session gave, for the talk icons
    ASSERT_EQ(sink.Calls.size(), 1u);
    EXPECT_FALSE(sink.Calls[0].HasSamples);
    EXPECT_EQ(sink.Calls[0].ByteCount, 0);

    // Without a processor a plain frame is not sent.
    loop.SetCaptureProcessor(nullptr);
    EXPECT_FALSE(loop.FrameArrived(f.data(), 3840).Sent);
    EXPECT_EQ(trace.Sent.size(), 1u);
}

TEST_F(VoiceLoop, WithoutASessionNothingHappens) {
    loop.SetSession(nullptr);
    auto f = Loud();
    TVoiceFrame r = loop.FrameArrived(f.data(), 3840);
    EXPECT_FALSE(r.Sent);
    EXPECT_TRUE(r.Talking.Empty());
    EXPECT_TRUE(sink.Calls.empty());
    EXPECT_TRUE(loop.Tick().Talking.Empty());
    EXPECT_TRUE(trace.Sent.empty());
    EXPECT_EQ(c->PlaybackCalls, 0);
}

TEST_F(VoiceLoop, ErrorsAreReportedAndTheFrameCarriesOn) {
    std::vector<std::string> reported;
    loop.OnException = [&](const std::exception& e) { reported.push_back(e.what()); };
    c->SendError = "send failed";
    c->Playback.assign(1920, 1);
    c->PlaybackTalking.Include(3);
    auto f = Loud();
    TVoiceFrame r = loop.FrameArrived(f.data(), 3840);
    EXPECT_FALSE(r.Sent);
    EXPECT_TRUE(r.Talking.Contains(3));

    c->SendError = nullptr;
    c->PlaybackError = "playback failed";
    sink.Fail = true;
    r = loop.FrameArrived(f.data(), 3840);
    EXPECT_TRUE(r.Sent);
    EXPECT_EQ(r.PlayedBytes, 0);
    EXPECT_EQ(r.Talking.Count(), 1);  // only the user
    EXPECT_FALSE(sink.Calls.back().HasSamples);
    EXPECT_EQ(reported, (std::vector<std::string>{"send failed", "playback failed", "disk full"}));

    // Unbound, an error reaches the caller.
    loop.OnException = nullptr;
    EXPECT_THROW(loop.FrameArrived(nullptr, 0), EOrvaneError);
}

TEST_F(VoiceLoop, TickPullsWholeFramesFromTheSource) {
    TCountingSource source;
    loop.SetCapture(&source);
    // Frames of 300 and 400, halved: above the processor's 100.
    source.Frames = 299;
    EXPECT_TRUE(loop.Tick().Sent);
    EXPECT_EQ(c->EncoderInput[0], 150);  // the first frame, processed
    source.Captured = false;
    EXPECT_FALSE(loop.Tick().Sent);
    EXPECT_EQ(source.Counts, (std::vector<std::size_t>{1920, 1920}));
    EXPECT_EQ(sink.Calls.size(), 2u);

    // No source: the tick only plays.
    loop.SetCapture(nullptr);
    EXPECT_FALSE(loop.Tick().Sent);
    EXPECT_EQ(source.Frames, 301);
    EXPECT_EQ(sink.Calls.size(), 3u);
}

TEST_F(VoiceLoop, ANewSessionRestartsTheProcessor) {
    EXPECT_EQ(processor.Restarts, 1);
    loop.SetSession(nullptr);
    EXPECT_EQ(processor.Restarts, 1);
    loop.SetSession(c.get());
    EXPECT_EQ(processor.Restarts, 2);
}

TEST(TickSchedule, KeepsItsPeriodAndCatchesUpAtMostFourTicks) {
    using namespace std::chrono;
    const auto t0 = steady_clock::time_point{} + hours(1);
    TTickSchedule s(milliseconds(240), t0);
    EXPECT_TRUE(s.TakeDue(t0));
    EXPECT_FALSE(s.TakeDue(t0 + milliseconds(239)));
    EXPECT_EQ(s.Next(), t0 + milliseconds(240));

    // Three periods late: every missed tick is still taken, back to back.
    const auto late = t0 + milliseconds(240 * 4);
    int taken = 0;
    while (s.TakeDue(late)) ++taken;
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(s.Next(), t0 + milliseconds(240 * 5));

    // Far behind: one tick now, then the schedule restarts one period later.
    const auto stalled = s.Next() + seconds(10);
    EXPECT_TRUE(s.TakeDue(stalled));
    EXPECT_EQ(s.Next(), stalled + milliseconds(240));
    EXPECT_FALSE(s.TakeDue(stalled));
}

TEST(VoiceSettings, StartingASessionAppliesTheSpeakerVolume) {
    TTrace trace;
    TFakeClient c(trace);
    c.UseStandardFormat();
    TVoiceSettings v;
    v.OutputVolume = 20;
    v.ApplyTo(c);
    EXPECT_NEAR(c.OutputGain, 10.0, 1e-12);
}

TEST(VoiceSettings, SliderMappings) {
    EXPECT_DOUBLE_EQ(VolumeFromPosition(0), 0.0);
    EXPECT_DOUBLE_EQ(VolumeFromPosition(15), 1.5);
    EXPECT_DOUBLE_EQ(VolumeFromPosition(20), 2.0);
    struct Case {
        int position, bits, threshold;
    };
    const Case cases[] = {{0, 16, 0},  {1, 16, 63}, {15, 16, 14178}, {20, 16, 25205},
                          {10, 8, 24}, {20, 8, 98}, {2, 16, 252},    {3, 16, 567}};
    for (const Case& c : cases)
        EXPECT_EQ(ActivationThreshold(c.position, c.bits), c.threshold)
            << "position " << c.position << " bits " << c.bits;
}

TEST(StatsText, ValueTexts) {
    EXPECT_EQ(FormatDuration(3723000), "01:02:03");
    EXPECT_EQ(FormatDuration(90061000), "1D:01:01:01");
    EXPECT_EQ(FormatDuration(999), "00:00:00");
    EXPECT_EQ(FormatDuration(0xFFFFFFFFu), "49D:17:02:47");
    EXPECT_EQ(FormatByteCount(1023), "1023");
    EXPECT_EQ(FormatByteCount(1024), " 1.0 K");
    EXPECT_EQ(FormatByteCount(1048575), "1024.0 K");
    EXPECT_EQ(FormatByteCount(1048576), " 1.0 M");
    EXPECT_EQ(FormatByteCount(1073741824), " 1.0 G");
    EXPECT_EQ(FormatPacketLoss(0.0f), "0.00 %");
    EXPECT_EQ(FormatPacketLoss(12.345f), "12.35 %");
    EXPECT_EQ(FormatCount(0xFFFFFFFFu), "-1");
}

TEST(StatsText, AddressAndPortOnlyForAdministrators) {
    TPlayerStatsReply s;
    s.Address = "10.0.0.9";
    s.UdpPort = 40000;
    s.PingMs = 12;
    s.UdpBytesReceived = 1048576;
    s.TcpPacketsReceived = 0x80000000u;
    TStatsTexts user = StatsTexts(s, "bob", false);
    EXPECT_EQ(user.Name, "bob");
    EXPECT_EQ(user.Address, "N/A");
    EXPECT_EQ(user.Port, "N/A");
    EXPECT_EQ(user.Ping, "12 ms");
    EXPECT_EQ(user.UdpBytesReceived, " 1.0 M");
    EXPECT_EQ(user.TcpPacketsReceived, "-2147483648");
    TStatsTexts admin = StatsTexts(s, "bob", true);
    EXPECT_EQ(admin.Address, "10.0.0.9");
    EXPECT_EQ(admin.Port, "40000");
}

}  // namespace
}  // namespace orvane
