// The per-speaker receive buffer: filing by sequence number, pre-buffering, release order.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net/Protocol.h"
#include "net/UDPBuffer.h"
#include "net/VoiceBufferList.h"

using namespace orvane;

namespace {

TUDPPacketPtr Seq(std::uint32_t s, PlayerId player = 5) {
    std::uint8_t d[16] = {};
    proto::Put16(d, proto::FrameMagic);
    d[7] = player;
    proto::Put32(d + 8, s);
    return std::make_unique<TUDPPacket>(0, d, sizeof d);
}

// Pulls n times; each result is the sequence number or nullopt.
std::vector<std::optional<std::uint32_t>> Pull(TUDPBuffer& b, int n) {
    std::vector<std::optional<std::uint32_t>> r;
    for (int i = 0; i < n; ++i) {
        auto p = b.PullPacket();
        r.push_back(p ? std::optional<std::uint32_t>(p->hSequence()) : std::nullopt);
    }
    return r;
}

// One datagram added before each pull, starting at first.
std::vector<std::optional<std::uint32_t>> Stream(TUDPBuffer& b, std::uint32_t first, int n) {
    std::vector<std::optional<std::uint32_t>> r;
    for (int i = 0; i < n; ++i) {
        b.AddPacket(Seq(first + static_cast<std::uint32_t>(i)));
        auto p = b.PullPacket();
        r.push_back(p ? std::optional<std::uint32_t>(p->hSequence()) : std::nullopt);
    }
    return r;
}

constexpr auto _ = std::nullopt;
using V = std::vector<std::optional<std::uint32_t>>;

}  // namespace

TEST(UDPBuffer, PreBufferingDependsOnWhereTheSpeakerStarts) {
    struct Case {
        std::uint32_t first;
        V expected;
    } cases[] = {
        {100, V{_, _, _, 100, 101, 102}},  // restarts the window two slots ahead
        {1, V{_, _, 1, 2, 3, 4}},          // inside the first window: no restart
        {0xFFFFFFF0u, V{_, _, _, 0xFFFFFFF0u, 0xFFFFFFF1u, 0xFFFFFFF2u}},  // no overflow near 2^32
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.first);
        TUDPBuffer b(16, 3, 5);
        EXPECT_EQ(Stream(b, c.first, 6), c.expected);
    }
}

TEST(UDPBuffer, ASpeakerGoesOnPastTheSequenceWrap) {
    TUDPBuffer b(16, 3, 5);
    // The sender's counter wraps after 0xFFFFFFFF; 3, 4 and 5 are held at the end.
    EXPECT_EQ(Stream(b, 0xFFFFFFFDu, 9),
              (V{_, _, _, 0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1, 2}));
    b.AddPacket(Seq(0xFFFFFFFFu));  // from before the wrap: late
    b.AddPacket(Seq(6));
    EXPECT_EQ(b.Held(), 4);
    EXPECT_EQ(Pull(b, 5), (V{3, 4, 5, 6, _}));
}

TEST(UDPBuffer, BurstFillsTheWindowAndDropsTheRest) {
    TUDPBuffer b(16, 3, 5);
    for (std::uint32_t s = 100; s <= 119; ++s) b.AddPacket(Seq(s));
    EXPECT_EQ(b.Held(), 14);  // 100..113; 114..119 are too far ahead
    V expected{_, _, _};
    for (std::uint32_t s = 100; s <= 113; ++s) expected.push_back(s);
    expected.push_back(_);
    EXPECT_EQ(Pull(b, 18), expected);
    EXPECT_FALSE(b.Primed());
}

TEST(UDPBuffer, DuplicatesLateAndMissingDatagrams) {
    TUDPBuffer b(16, 3, 5);
    b.AddPacket(Seq(100));
    b.AddPacket(Seq(101));
    b.AddPacket(Seq(103));                     // 102 never arrives
    EXPECT_EQ(Pull(b, 4), (V{_, _, _, 100}));  // base is now 101
    b.AddPacket(Seq(104));
    b.AddPacket(Seq(104));  // duplicate
    b.AddPacket(Seq(99));   // late
    b.AddPacket(Seq(100));  // already played: late
    EXPECT_EQ(b.Held(), 3);
    // 102's turn is a gap.
    EXPECT_EQ(Pull(b, 5), (V{101, _, 103, 104, _}));
}

TEST(UDPBuffer, ResumesAfterRunningEmpty) {
    TUDPBuffer b(16, 3, 5);
    EXPECT_EQ(Stream(b, 100, 3), (V{_, _, _}));
    EXPECT_EQ(Pull(b, 4), (V{100, 101, 102, _}));  // ran empty
    // Numbering continues after a pause: second pull after arrival.
    EXPECT_EQ(Stream(b, 103, 3), (V{_, 103, 104}));
    // A jump of 16 or more while empty restarts the window.
    EXPECT_EQ(Pull(b, 2), (V{105, _}));
    // 105 was not sent; the buffer ran empty at base 106; 500 restarts.
    EXPECT_EQ(Stream(b, 500, 5), (V{_, _, _, 500, 501}));
}

TEST(UDPBuffer, FarAheadWhileHoldingIsDropped) {
    TUDPBuffer b(16, 3, 5);
    b.AddPacket(Seq(1));
    b.AddPacket(Seq(16));  // base 0: slot 16 does not exist
    b.AddPacket(Seq(15));
    EXPECT_EQ(b.Held(), 2);
}

TEST(VoiceBufferList, OpensClosesAndPullsInListOrder) {
    TVoiceBufferList list;
    list.Close(9);  // nothing to close
    list.Open(7);
    list.Open(3);
    list.Open(7);  // a second buffer for the same player: the first one takes its voice
    EXPECT_EQ(list.Count(), 3);
    for (std::uint32_t s = 1; s <= 3; ++s) {
        EXPECT_TRUE(list.Deliver(Seq(s, 3)));
        EXPECT_TRUE(list.Deliver(Seq(s, 7)));
    }
    EXPECT_FALSE(list.Deliver(Seq(1, 4)));
    std::vector<TUDPPacketPtr> due;
    list.PullAll(due);
    list.PullAll(due);
    EXPECT_TRUE(due.empty());
    list.PullAll(due);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0]->hPlayerId(), 7);
    EXPECT_EQ(due[1]->hPlayerId(), 3);
    list.Close(7);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.HeldBy(7), 0);  // the second buffer of 7, which never got anything
    list.CloseAll();
    EXPECT_EQ(list.Count(), 0);
}

namespace {

// Records what a voice feed is handed.
struct TRecordingFeed : TVoiceFeed {
    std::vector<std::string> Calls;
    void Open(PlayerId p) override { Calls.push_back("open " + std::to_string(p)); }
    void Close(PlayerId p) override { Calls.push_back("close " + std::to_string(p)); }
    void CloseAll() override { Calls.push_back("close all"); }
    void Deliver(PlayerId p, std::uint32_t s, const std::uint8_t*, std::size_t) override {
        Calls.push_back("frame " + std::to_string(p) + ":" + std::to_string(s));
    }
    void SetPlayerGain(PlayerId, float) override {}
    void SetOutputGain(float) override {}
    TPlayerSet TakeTalking() override { return {}; }
};

TEST(VoiceBufferList, FeedTakesTheVoiceOfOpenChannelsInsteadOfTheBuffers) {
    TVoiceBufferList list;
    TRecordingFeed feed;
    list.Open(5);
    list.SetFeed(&feed);  // channels open already are announced
    list.Open(6);
    EXPECT_TRUE(list.Deliver(Seq(100, 5)));
    EXPECT_FALSE(list.Deliver(Seq(100, 7)));  // no channel: dropped, not fed
    EXPECT_EQ(list.HeldBy(5), 0);
    std::vector<TUDPPacketPtr> due;
    for (int i = 0; i < 4; ++i) list.PullAll(due);
    EXPECT_TRUE(due.empty());
    list.Close(6);
    list.SetFeed(nullptr);  // the feed hears that it is done with
    EXPECT_EQ(feed.Calls, (std::vector<std::string>{"open 5", "open 6", "frame 5:100", "close 6",
                                                    "close all"}));
    // Back to the buffers.
    EXPECT_TRUE(list.Deliver(Seq(100, 5)));
    EXPECT_EQ(list.HeldBy(5), 1);
    EXPECT_EQ(feed.Calls.size(), 5u);
}

}  // namespace
