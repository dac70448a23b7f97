#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "audio/CelpCodec.h"
#include "audio/Playout.h"

namespace orvane {
namespace {

constexpr int F = TFrameDecoder::FrameSamples;
constexpr int Chunk = TPlayoutMixer::ChunkSamples;
constexpr std::int16_t ConcealedValue = 7;

// Every frame decodes to one constant sample value, its payload's first byte times 100 plus
// 1000, so the played samples say which frame is playing; concealment plays ConcealedValue.
class TTagDecoder : public TFrameDecoder {
  public:
    void Decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm) override {
        const auto v = static_cast<std::int16_t>(size ? Value(payload[0]) : 0);
        std::fill(pcm, pcm + FrameSamples, v);
        ++Decoded;
    }
    void Conceal(std::int16_t* pcm) override {
        // Two values in turn, so that concealed frames in a row show one by one.
        std::fill(pcm, pcm + FrameSamples,
                  static_cast<std::int16_t>(ConcealedValue + Concealed % 2));
        ++Concealed;
    }
    static int Value(int tag) { return 1000 + tag * 100; }
    int Decoded = 0;
    int Concealed = 0;
};

struct TArrival {
    int Ms;  // arrival time
    std::uint32_t Sequence;
    std::uint8_t Tag;
};

// Drives one speaker on simulated time: before each 10 ms chunk the frames that have arrived
// by then are handed over; the first sample of each chunk is kept.
struct TRun {
    TTagDecoder Decoder;
    TSpeakerPlayout Speaker{Decoder};
    std::vector<std::int16_t> Played;  // one value per chunk
    std::vector<bool> Accepted;

    void Play(std::vector<TArrival> arrivals, int untilMs) {
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const TArrival& x, const TArrival& y) { return x.Ms < y.Ms; });
        std::size_t next = 0;
        std::vector<std::int16_t> out(Chunk);
        for (std::int64_t now = 0; now < untilMs * 8; now += Chunk) {
            while (next < arrivals.size() && arrivals[next].Ms * 8 <= now) {
                const std::uint8_t payload[1] = {arrivals[next].Tag};
                Accepted.push_back(Speaker.Arrive(arrivals[next].Sequence, payload, 1,
                                                  arrivals[next].Ms * 8, now));
                ++next;
            }
            Speaker.Render(out.data(), Chunk, now);
            Played.push_back(out[0]);
        }
    }
    // The ms at which a frame began to play, or -1.
    int StartMs(int tag) const {
        for (std::size_t i = 0; i < Played.size(); ++i)
            if (Played[i] == TTagDecoder::Value(tag)) return static_cast<int>(i) * 10;
        return -1;
    }
    int ChunksOf(std::int16_t value) const {
        return static_cast<int>(std::count(Played.begin(), Played.end(), value));
    }
    // The tags in the order they were heard, each once per run of chunks.
    std::string Order() const {
        std::string s;
        std::int16_t last = 0;
        for (std::int16_t v : Played) {
            if (v != last && v >= 1000) s += static_cast<char>('a' + (v - 1000) / 100);
            if (v != last && (v == ConcealedValue || v == ConcealedValue + 1)) s += '~';
            last = v;
        }
        return s;
    }
};

std::vector<TArrival> Steady(std::uint32_t first, int count, int startMs = 0) {
    std::vector<TArrival> a;
    for (int i = 0; i < count; ++i)
        a.push_back({startMs + i * 240, first + static_cast<std::uint32_t>(i),
                     static_cast<std::uint8_t>(i)});
    return a;
}

constexpr int Lead = static_cast<int>(TJitterEstimate::InitialTarget / 8);  // 60 ms

TEST(PlayoutTest, ArrivalScenarios) {
    struct TCase {
        const char* Name;
        std::vector<TArrival> Arrivals;
        std::string Order;  // a = tag 0, b = tag 1 ...; ~ = concealed
        int FirstStartMs;   // when tag 0 began
    };
    std::vector<TArrival> lost = Steady(100, 5);
    lost.erase(lost.begin() + 2);
    std::vector<TArrival> threeLost = Steady(100, 7);
    threeLost.erase(threeLost.begin() + 2, threeLost.begin() + 5);
    std::vector<TArrival> reordered = Steady(100, 4);
    std::swap(reordered[1].Sequence, reordered[2].Sequence);
    std::swap(reordered[1].Tag, reordered[2].Tag);
    reordered[1].Ms = reordered[2].Ms = 300;  // 102 then 101, both in time for 101's turn
    std::vector<TArrival> firstOvertaken = {{0, 101, 1}, {10, 100, 0}, {240, 102, 2}};
    std::vector<TArrival> duplicated = Steady(100, 3);
    duplicated.insert(duplicated.begin() + 2, {250, 101, 1});  // while 101 plays
    duplicated.insert(duplicated.begin() + 1, {5, 100, 0});    // before it plays
    std::vector<TArrival> wrap = {
        {0, 0xFFFFFFFEu, 0}, {240, 0xFFFFFFFFu, 1}, {480, 0u, 2}, {720, 1u, 3}};
    std::vector<TArrival> pause = Steady(100, 2);
    // The sender paused for three seconds and goes on with its numbering, three at once.
    for (std::uint8_t i = 0; i < 3; ++i) pause.push_back({3500, 102u + i, std::uint8_t(2 + i)});

    const std::vector<TCase> cases = {
        // Each spurt ends with two concealed frames (a loss cannot be told from the end of
        // speech until the next frame comes), then silence.
        {"steady", Steady(100, 4), "abcd~~", Lead},
        {"first of a new speaker far into its numbering", Steady(4000000000u, 3), "abc~~", Lead},
        {"one lost, concealed in its place", lost, "ab~de~~", Lead},
        {"three lost: two concealed, then silence", threeLost, "ab~~fg~~", Lead},
        {"reordered in time", reordered, "abcd~~", Lead},
        {"first frame overtaken after its turn", firstOvertaken, "bc~~", -1},
        {"duplicates", duplicated, "abc~~", Lead},
        {"sequence wrap", wrap, "abcd~~", Lead},
        {"burst after a pause", pause, "ab~~cde~~", Lead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRun run;
        run.Play(c.Arrivals, 4800);
        EXPECT_EQ(run.Order(), c.Order);
        EXPECT_EQ(run.StartMs(0), c.FirstStartMs);
    }
}

TEST(PlayoutTest, SteadyFramesPlayBackToBackAtTheTargetDelay) {
    TRun run;
    run.Play(Steady(100, 4), 1600);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(run.StartMs(k), Lead + k * 240) << k;
    EXPECT_EQ(run.ChunksOf(TTagDecoder::Value(2)), 24);
    EXPECT_EQ(run.Decoder.Concealed, 2);  // the spurt's end: two made up, then idle
    EXPECT_FALSE(run.Speaker.Playing());
}

TEST(PlayoutTest, StragglerOfAnEndedSpurtIsDropped) {
    TRun run;
    std::vector<TArrival> a = Steady(100, 2);
    a.push_back({2000, 100, 0});  // long after the spurt ended
    a.push_back({2010, 101, 1});
    run.Play(a, 2500);
    EXPECT_EQ(run.Accepted, (std::vector<bool>{true, true, false, false}));
    EXPECT_FALSE(run.Speaker.Playing());
}

TEST(PlayoutTest, FrameLateWithinItsTurnPlaysAndTheDelayGrowsByItsLateness) {
    TRun run;
    std::vector<TArrival> a = Steady(100, 4);
    a[1].Ms += 100;  // 40 ms after its turn began at 300
    run.Play(a, 1400);
    EXPECT_EQ(run.Order(), "a~bcd~~");
    EXPECT_EQ(run.StartMs(1), 340);
    EXPECT_EQ(run.StartMs(2), 580);  // the rest follows at the grown delay
    EXPECT_EQ(std::count(run.Played.begin(), run.Played.begin() + 34, ConcealedValue), 4);
}

TEST(PlayoutTest, FrameLaterThanItsTurnIsDroppedAndTheDelayGrowsAtTheNextFrame) {
    TRun run;
    std::vector<TArrival> a = Steady(100, 5);
    a[1].Ms = 780;  // after 102 arrived and its own turn (300..540) is over
    run.Play(a, 2600);
    EXPECT_EQ(run.Order(), "a~cde~~");
    EXPECT_FALSE(run.Accepted[3]);  // in order of arrival: 100, 102, 103, 101
    // 101 came 540 ms behind its place: the next frame after the drop waits that much longer
    // (plus the margin), less the 60 ms the delay already was.
    const int grow = 540 + static_cast<int>(TJitterEstimate::Margin / 8) - Lead;
    EXPECT_EQ(run.StartMs(3), Lead + 3 * 240 + grow);
    EXPECT_GT(run.Speaker.Jitter().Target(), TJitterEstimate::InitialTarget);
}

TEST(PlayoutTest, JitteredArrivalsAreAllHeardOnceTheDelayHasGrown) {
    TRun run;
    std::vector<TArrival> a = Steady(100, 20);
    const int jitter[] = {0, 90, 10, 60, 100, 0, 30, 80, 20, 95};
    for (std::size_t i = 0; i < a.size(); ++i) a[i].Ms += jitter[i % 10];
    run.Play(a, 6000);
    std::string order = run.Order();
    // Every frame is heard; only the first late ones cost a short concealment.
    std::string expected;
    for (char c = 'a'; c < 'a' + 20; ++c) expected += c;
    order.erase(std::remove(order.begin(), order.end(), '~'), order.end());
    EXPECT_EQ(order, expected);
    EXPECT_GE(run.Speaker.Jitter().Target(), 100 * 8);
}

TEST(PlayoutTest, JitterTargetGrowsWithRoughArrivalsAndShrinksWhenCalm) {
    TJitterEstimate j;
    EXPECT_EQ(j.Target(), TJitterEstimate::InitialTarget);
    for (int i = 0; i < TJitterEstimate::Window; ++i) j.Add(0);
    EXPECT_EQ(j.Target(), TJitterEstimate::Margin);
    for (int i = 0; i < 5; ++i) j.Add(800);  // 100 ms
    EXPECT_EQ(j.Target(), 800 + TJitterEstimate::Margin);
    for (int i = 0; i < TJitterEstimate::Window - 5; ++i) j.Add(0);
    EXPECT_EQ(j.Target(), 800 + TJitterEstimate::Margin);  // all five still in the window
    for (int i = 0; i < 2; ++i) j.Add(0);
    EXPECT_EQ(j.Target(), TJitterEstimate::Margin);  // three of 32 lie above the percentile
    j.Add(100000);
    EXPECT_EQ(j.Target(), TJitterEstimate::Margin);  // one outlier in the top tenth
    for (int i = 0; i < 10; ++i) j.Add(100000);
    EXPECT_EQ(j.Target(), TJitterEstimate::MaxTarget);
}

// A decoder whose frames are quiet, so that the playout may skip samples in them.
class TQuietDecoder : public TFrameDecoder {
  public:
    void Decode(const std::uint8_t*, std::size_t, std::int16_t* pcm) override {
        std::fill(pcm, pcm + FrameSamples, std::int16_t{10});
    }
    void Conceal(std::int16_t* pcm) override { std::fill(pcm, pcm + FrameSamples, 0); }
};

TEST(PlayoutTest, DelayShrinksInQuietPartsOnceTheNetworkCalmsDown) {
    TQuietDecoder decoder;
    TSpeakerPlayout s(decoder);
    std::vector<std::int16_t> out(Chunk);
    const std::uint8_t payload[1] = {0};
    // One frame 300 ms late early on, then a long calm spurt.
    std::int64_t now = 0;
    std::int64_t peak = 0;
    for (std::uint32_t k = 0; k < 60; ++k) {
        const std::int64_t arrival = k * F + (k == 2 ? 2400 : 0);
        while (now < arrival + (k == 2 ? 0 : 0)) {
            s.Render(out.data(), Chunk, now);
            now += Chunk;
        }
        s.Arrive(100 + k, payload, 1, arrival, now);
        peak = std::max(peak, s.Delay());
    }
    EXPECT_GE(peak, 2400);
    for (int i = 0; i < 30; ++i, now += Chunk) s.Render(out.data(), Chunk, now);
    EXPECT_TRUE(s.Playing());
    EXPECT_LE(s.Delay(), s.Jitter().Target() + TSpeakerPlayout::ShrinkStep);
    EXPECT_LT(s.Jitter().Target(), 2400);
}

TEST(PlayoutTest, MixerKeepsRoundingClippingPlayerGainAndMute) {
    TPlayoutMixer mixer([] { return std::make_unique<TTagDecoder>(); });
    mixer.Open(1);
    mixer.Open(2);
    mixer.Open(3);
    std::vector<std::int16_t> out(F);
    mixer.Render(out.data(), Chunk);     // the clock moves on
    const std::uint8_t loud[1] = {250};  // 26000
    const std::uint8_t small[1] = {1};   // 1100
    EXPECT_TRUE(mixer.Arrive(1, 7, loud, 1, mixer.Clock()));
    EXPECT_TRUE(mixer.Arrive(2, 9, loud, 1, mixer.Clock()));
    EXPECT_TRUE(mixer.Arrive(3, 9, small, 1, mixer.Clock()));
    EXPECT_FALSE(mixer.Arrive(4, 9, small, 1, mixer.Clock()));  // no channel
    mixer.SetPlayerGain(2, 0.0f);                               // muted
    mixer.SetPlayerGain(3, 0.5f);
    mixer.SetOutputGain(1.0f);
    mixer.TakeTalking();
    mixer.Render(out.data(), Lead * 8 + Chunk);
    EXPECT_EQ(out[0], 0);                   // lead-in
    EXPECT_EQ(out[Lead * 8], 26000 + 550);  // 1 plus half of 3; 2 muted
    TPlayerSet talking = mixer.TakeTalking();
    EXPECT_TRUE(talking.Contains(1));
    EXPECT_FALSE(talking.Contains(2));
    EXPECT_TRUE(talking.Contains(3));
    mixer.SetPlayerGain(2, 1.0f);
    mixer.Render(out.data(), Chunk);
    EXPECT_EQ(out[0], 32767);  // clipped sum
    mixer.SetOutputGain(0.5f);
    mixer.SetPlayerGain(2, 0.0f);
    mixer.SetPlayerGain(3, 1.0f);
    mixer.Render(out.data(), Chunk);
    EXPECT_EQ(out[0], 13550);  // (26000 + 1100) / 2
    // A speaker who leaves is silent at once and no longer shown.
    mixer.TakeTalking();
    mixer.Close(1);
    mixer.Render(out.data(), Chunk);
    EXPECT_EQ(out[0], 550);
    talking = mixer.TakeTalking();
    EXPECT_FALSE(talking.Contains(1));
    EXPECT_TRUE(talking.Contains(3));
    EXPECT_FALSE(mixer.Arrive(1, 8, loud, 1, mixer.Clock()));
}

TEST(PlayoutTest, ThreadedPlayoutPlacesArrivalsWhereTheyCanFirstPlay) {
    TLowDelayPlayout playout([] { return std::make_unique<TTagDecoder>(); });
    playout.Open(5);
    std::vector<std::int16_t> out(160);
    playout.Render(out.data(), 160);  // the device took 20 ms
    const std::uint8_t tag[1] = {2};
    playout.Deliver(5, 40, tag, 1);  // arrives while those play
    int first = -1;
    for (int i = 0; i < 10 && first < 0; ++i) {
        playout.Render(out.data(), 160);
        for (int k = 0; k < 160; ++k)
            if (out[k] != 0 && first < 0) first = 160 + i * 160 + k;
    }
    // The next render takes it at clock 160; it plays the target delay after that.
    EXPECT_EQ(first, 160 + TJitterEstimate::InitialTarget);
    EXPECT_TRUE(playout.TakeTalking().Contains(5));
    EXPECT_TRUE(playout.TakeTalking().Empty());
    EXPECT_EQ(playout.DelayMs(), TJitterEstimate::InitialTarget / 8);
}

TEST(PlayoutTest, SteadyVoiceTakenAPeriodAfterItCameIsNeverConcealed) {
    // The device renders 30 ms at a time and each frame comes just after a render took its
    // period, so it waits almost a whole period before the next render can take it. Played at
    // the delay measured from when it came, it would miss its turn by that wait, be concealed
    // and played late, over and over.
    std::vector<TTagDecoder*> decoders;
    TLowDelayPlayout playout([&] {
        auto d = std::make_unique<TTagDecoder>();
        decoders.push_back(d.get());
        return d;
    });
    playout.Open(5);
    constexpr int Period = 240;
    std::vector<std::int16_t> out(Period);
    std::vector<std::int16_t> played;
    for (std::uint32_t frame = 0; frame < 40; ++frame) {
        const std::uint8_t tag[1] = {static_cast<std::uint8_t>(frame % 2)};
        playout.Deliver(5, 1000 + frame, tag, 1);
        for (int r = 0; r < F / Period; ++r) {
            playout.Render(out.data(), Period);
            played.insert(played.end(), out.begin(), out.end());
        }
    }
    ASSERT_EQ(decoders.size(), 1u);
    EXPECT_EQ(decoders[0]->Concealed, 0);
    EXPECT_EQ(decoders[0]->Decoded, 40);
    // Once it starts, the voice plays without a gap.
    const auto start = std::find_if(played.begin(), played.end(), [](auto v) { return v != 0; });
    ASSERT_NE(start, played.end());
    EXPECT_EQ(std::count(start, played.end(), 0), 0);
}

TEST(PlayoutTest, CelpDecoderConcealsFromTheLastFrameThenFades) {
    auto decoder = MakeCelpFrameDecoder();
    // A coded frame of a loud tone, made by the session's own encoder path.
    std::vector<std::int16_t> tone(F);
    for (int i = 0; i < F; ++i)
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(i * 2 * 3.14159265 * 300 / 8000));
    std::vector<std::uint8_t> coded(TVoiceCodec::CodedBytes);
    ASSERT_EQ(MakeCelpCodec(TCodeDirection::Encode)
                  ->Code(reinterpret_cast<const std::uint8_t*>(tone.data()), coded.data()),
              coded.size());

    auto energy = [](const std::vector<std::int16_t>& v) {
        double e = 0;
        for (auto x : v) e += double(x) * x;
        return e / v.size();
    };
    std::vector<std::int16_t> a(F), b(F), c(F), again(F);
    decoder->Decode(coded.data(), coded.size(), a.data());
    decoder->Conceal(b.data());
    decoder->Conceal(c.data());
    decoder->Decode(coded.data(), coded.size(), again.data());
    EXPECT_EQ(a, again);  // each frame decodes from a fresh state
    EXPECT_GT(energy(a), 1e6);
    EXPECT_GT(energy(b), 1e4);        // the loss is filled with something like the voice ...
    EXPECT_LT(energy(c), energy(b));  // ... that fades out
}

}  // namespace
}  // namespace orvane
