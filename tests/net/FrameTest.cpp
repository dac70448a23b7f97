// Control frames: the in-memory frame, cutting frames out of the stream, the frame queue.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/AsyncBuffer.h"
#include "net/MemBuffer.h"
#include "net/Protocol.h"
#include "net/Socket.h"

using namespace orvane;

namespace {

std::vector<std::uint8_t> Header(std::uint16_t magic, std::uint16_t len, std::int16_t cmd) {
    std::vector<std::uint8_t> h(8);
    TTCPHeader{magic, 0x1234, len, cmd}.Encode(h.data());
    return h;
}

TFrame FrameOf(std::vector<std::uint8_t> bytes) {
    return std::make_unique<TMemBuffer>(bytes.data(), bytes.size());
}

template <class F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const EOrvaneError& e) {
        return e.what();
    }
    return "<no exception>";
}

// Both ends of a connected stream socket; the session side is a TTcpConnection.
struct TStreamPair {
    TTcpConnection conn{"pair", 0};
    int peer = -1;
    TStreamPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
        conn.Adopt(fds[0]);
        peer = fds[1];
    }
    ~TStreamPair() {
        if (peer >= 0) close(peer);
    }
    void Send(const std::vector<std::uint8_t>& b) {
        ASSERT_EQ(write(peer, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
};

}  // namespace

TEST(MemBuffer, HeaderChecksAndPacketSize) {
    TMemBuffer empty;
    EXPECT_EQ(MessageOf([&] { empty.CheckHeader(); }), "Memory is not filled with an header");
    auto bad = FrameOf(Header(0xB0BB, 8, 1));
    EXPECT_EQ(MessageOf([&] { bad->GetPacketSize(); }),
              "Magic number is incorrect, data stream corrupted");

    // A request is built with length 0 and sized once.
    auto req = Header(0xB0BA, 0, 150);
    req.push_back(7);
    auto f = FrameOf(req);
    f->SetPacketSize();
    EXPECT_EQ(f->GetPacketSize(), 9);
    EXPECT_EQ(MessageOf([&] { f->SetPacketSize(); }), "Packet size is already set");
}

TEST(MemBuffer, TypedReadsStayInsideTheFrame) {
    std::vector<std::uint8_t> b = Header(0xB0BA, 0, 13);
    b.push_back(200);  // length byte beyond the 30 characters a field can hold
    for (int i = 0; i < 30; ++i) b.push_back(static_cast<std::uint8_t>('a' + i % 26));
    b.push_back(0x34);
    b.push_back(0x12);
    auto f = FrameOf(b);
    f->SetPosition(8);
    EXPECT_EQ(f->ReadString30(), std::string("abcdefghijklmnopqrstuvwxyzabcd"));
    EXPECT_EQ(f->Position(), 39u);
    EXPECT_EQ(MessageOf([&] { f->ReadDWord(); }), "Stream read error");
    EXPECT_EQ(f->Position(), 39u);  // a failed read moves nothing
    EXPECT_EQ(f->ReadWord(), 0x1234);
    EXPECT_THROW(f->ReadByte(), EReadError);
    f->SetPosition(1000);  // a position past the end reads nothing
    EXPECT_THROW(f->ReadByte(), EReadError);
}

TEST(ReadMessage, CutsFramesByTheirLength) {
    TStreamPair s;
    // Five frames in one write: 8-byte, a header claiming 5 (taken as 8), and three with payloads.
    std::vector<std::uint8_t> stream;
    auto add = [&](std::vector<std::uint8_t> f) {
        stream.insert(stream.end(), f.begin(), f.end());
    };
    add(Header(0xB0BA, 8, 100));
    add(Header(0xB0BA, 5, 140));
    for (std::uint8_t id = 1; id <= 3; ++id) {
        auto f = Header(0xB0BA, 9, 12);
        f.push_back(id);
        add(f);
    }
    s.Send(stream);
    EXPECT_EQ(ReadMessage(s.conn, 1000)->Size(), 8u);
    EXPECT_EQ(ReadMessage(s.conn, 0)->Size(), 8u);
    for (std::uint8_t id = 1; id <= 3; ++id) {
        TFrame f = ReadMessage(s.conn, 1000);
        ASSERT_EQ(f->Size(), 9u);
        EXPECT_EQ(f->Position(), 9u);
        EXPECT_EQ(f->Data()[8], id);
    }
}

TEST(ReadMessage, FailuresRaiseWithTheirTexts) {
    {
        TStreamPair s;
        s.Send({0x00, 0x01, 0x08, 0x00, 0x08, 0x00, 0x01, 0x00});
        EXPECT_EQ(MessageOf([&] { ReadMessage(s.conn, 1000); }),
                  "Magic number is incorrect, data stream corrupted");
    }
    {
        TStreamPair s;  // nothing arrives within the header wait
        EXPECT_EQ(MessageOf([&] { ReadMessage(s.conn, 100); }), "Timeout on reading from server");
    }
    {
        TStreamPair s;  // the peer goes away in the middle of a frame
        auto h = Header(0xB0BA, 40, 13);
        h.resize(20);
        s.Send(h);
        close(s.peer);
        s.peer = -1;
        EXPECT_THROW(ReadMessage(s.conn, 1000), ESocketError);
    }
}

TEST(ReadMessage, StreamThatNeverEndsOnAFrameBoundaryKeepsLittle) {
    TStreamPair s;
    auto frame = Header(0xB0BA, 40, 13);
    frame.resize(40, 0x61);
    // Every delivery carries the rest of one frame and the first byte of the next.
    s.Send(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 1));
    std::vector<std::uint8_t> step(frame.begin() + 1, frame.end());
    step.push_back(frame[0]);
    for (int i = 0; i < 2000; ++i) {
        s.Send(step);
        TFrame f = ReadMessage(s.conn, 1000);
        ASSERT_EQ(f->Size(), 40u);
        ASSERT_EQ(s.conn.Buffered(), 1u);
    }
    EXPECT_LT(s.conn.Retained(), 4096u);
}

TEST(ReadMessage, CloseWakesABlockedReader) {
    TStreamPair s;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.conn.Close();
    });
    EXPECT_THROW(ReadMessage(s.conn, 0), ESocketError);
    closer.join();
    EXPECT_FALSE(s.conn.IsOpen());
}

TEST(AsyncBuffer, DeliversInOrderThenTheEndMarker) {
    TAsyncBuffer q(1000);
    q.Open();
    for (std::int16_t c = 1; c <= 3; ++c) q.Put(FrameOf(Header(0xB0BA, 8, c)));
    q.Close();
    q.Close();                             // no second marker
    q.Put(FrameOf(Header(0xB0BA, 8, 9)));  // closed: dropped
    int kind;
    TFrame f;
    for (std::int16_t c = 1; c <= 3; ++c) {
        ASSERT_TRUE(q.Get(kind, f));
        ASSERT_TRUE(f);
        EXPECT_EQ(f->CheckHeader().hCommand, c);
    }
    EXPECT_FALSE(q.Get(kind, f));
    EXPECT_EQ(kind, TAsyncBuffer::GotEnd);
    // Nothing is left: the next Get times out with true and no frame.
    EXPECT_TRUE(q.Get(kind, f));
    EXPECT_FALSE(f);
    EXPECT_EQ(kind, TAsyncBuffer::Nothing);
}

TEST(AsyncBuffer, NeverOpenedDropsFrames) {
    TAsyncBuffer q(50);
    q.Put(FrameOf(Header(0xB0BA, 8, 1)));
    q.Close();  // not active: no marker either
    int kind;
    TFrame f;
    EXPECT_TRUE(q.Get(kind, f));
    EXPECT_FALSE(f);
    EXPECT_EQ(kind, TAsyncBuffer::Nothing);
}

TEST(AsyncBuffer, TimesOutEmptyAndWaitsWithoutLimit) {
    TAsyncBuffer timed(200);
    timed.Open();
    int kind;
    TFrame f;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(timed.Get(kind, f));
    EXPECT_FALSE(f);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));

    TAsyncBuffer q(-7);
    EXPECT_EQ(q.Timeout(), -1);
    q.Open();
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        q.Put(FrameOf(Header(0xB0BA, 8, 42)));
    });
    ASSERT_TRUE(q.Get(kind, f));
    ASSERT_TRUE(f);  // the unlimited wait returned only with the frame
    EXPECT_EQ(f->CheckHeader().hCommand, 42);
    producer.join();
}

TEST(AsyncBuffer, StaleSignalReportsNothingOnce) {
    // Two puts signal once; the second Get finds the item without waiting, so the event is
    // still set and the third Get returns at once with nothing.
    TAsyncBuffer q(-1);
    q.Open();
    q.Put(FrameOf(Header(0xB0BA, 8, 1)));
    q.Put(FrameOf(Header(0xB0BA, 8, 2)));
    int kind;
    TFrame f;
    ASSERT_TRUE(q.Get(kind, f) && f);
    ASSERT_TRUE(q.Get(kind, f) && f);
    EXPECT_TRUE(q.Get(kind, f));
    EXPECT_FALSE(f);
}

TEST(AsyncBuffer, ManyProducersLoseNothing) {
    TAsyncBuffer q(-1);
    q.Open();
    constexpr int PerThread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < PerThread; ++i) q.Put(FrameOf(Header(0xB0BA, 8, 1)));
        });
    int got = 0, kind;
    TFrame f;
    while (got < 4 * PerThread) {
        ASSERT_TRUE(q.Get(kind, f));
        if (f) ++got;
    }
    for (auto& p : producers) p.join();
    q.Close();
    while (q.Get(kind, f)) EXPECT_FALSE(f);
}
