// Any sequence of events into the session's state machine: the user's commands, look-up and
// connect outcomes, TCP bytes cut anywhere (with well-formed login replies mixed in, so that the
// connected states are reached), datagrams and time. Nothing may crash, throw out of the core,
// leave it spinning on a deadline, or use a connection or socket that is not open.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "net/Protocol.h"
#include "net/Records.h"
#include "net/SessionCore.h"

using namespace orvane;

namespace {

// Aborting makes the fuzzing engine record the current input as a crash, with the broken rule
// printed first.
[[noreturn]] void Violated(const char* what) {
    std::fprintf(stderr, "session core: %s\n", what);
    std::abort();
}

// Fails on any use of a connection or socket the core has not opened.
class TCheckedIo : public TSessionIo {
  public:
    // The look-up outcome is fed in separately by the driver loop (events 4 and 5), so nothing
    // happens here.
    void Resolve(const std::string&, std::uint16_t) override {}
    void OpenTcp(const TSocketAddress&) override {
        // A second open while one is still open is a fault; either CloseTcp or the driver clearing
        // tcp (events 7 and 8) must come first.
        if (tcp) Violated("opened a second connection");
        tcp = true;
        reading = true;  // a new connection is read from the start
    }
    void SendTcp(const std::uint8_t* data, std::size_t size) override {
        if (!tcp) Violated("sent on no connection");
        // Every send must be at least one header long and start with the frame magic.
        if (size < proto::HeaderSize || proto::Get16(data) != proto::FrameMagic)
            Violated("sent no frame");
        sent += size;
    }
    void CloseTcp() override { tcp = false; }
    void OpenUdp(const TSocketAddress&) override {
        // Event 18 sets failUdp, failSend and failCodecs, so that the core meets the throwing
        // paths of bind, send and codec set-up.
        if (failUdp) throw ESocketError(98, "bind: Address already in use");
        udp = true;
    }
    void SendDatagram(const std::uint8_t*, std::size_t size) override {
        if (!udp) Violated("sent a datagram on no socket");
        if (failSend) throw ESocketError(101, "sendto: Network is unreachable");
        sent += size;
    }
    void CloseUdp() override { udp = false; }
    void SetReading(bool on) override { reading = on; }
    void OpenCodecs() override {
        if (failCodecs) throw EOrvaneError("no codec");
    }

    bool tcp = false, udp = false, reading = true;
    bool failUdp = false, failSend = false, failCodecs = false;
    // Counts the bytes sent; only the byte count changes, and nothing reads it.
    std::size_t sent = 0;
};

// A client whose commands all do nothing, so that only the session core acts; it is wired to the
// core by TWorld::Make.
class TModel : public TClient {
  public:
    ~TModel() override { BeginDestroy(); }
    void OpenVoiceChannels() override {}
    void OpenVoiceChannel(PlayerId) override {}
    void CloseVoiceChannel(PlayerId) override {}
    void CloseVoiceChannels() override {}
    // Once a core is attached, a disconnect ends the core's session instead of running the base
    // behaviour.
    void DoDisconnect() override {
        if (core)
            core->EndSession();
        else
            TClient::DoDisconnect();
    }
    bool SendVoice(const std::int16_t*, int, bool, bool) override { return false; }
    void GetPlayback(const std::int16_t*& b, int& n, TPlayerSet& t) override {
        b = nullptr;
        n = 0;
        t.Clear();
    }
    void ChangeRoom(RoomId) override {}
    void Connect() override {}
    void Disconnect() override {}
    void ProcessMessages() override {}
    void CreateRoom(const std::string&) override {}
    void DeleteRoom(RoomId) override {}
    void KickPlayer(PlayerId) override {}
    void ChangePassword(const std::string&) override {}
    void ChangeAdminPassword(const std::string&) override {}
    void AdminLogin(const std::string&) override {}
    void RequestPlayerStats(PlayerId) override {}
    void SaveServerRooms() override {}

    // Not owned: TWorld owns the core and sets this pointer right after creating it.
    TSessionCore* core = nullptr;
};

// Reads the fuzzer's bytes in order. Past the end, Byte gives 0 and Bytes gives fewer bytes: with
// 3 bytes and 1 read, Bytes(5) returns 2.
class TInput {
  public:
    TInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return pos_ < size_; }
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::vector<std::uint8_t> Bytes(std::size_t n) {
        n = std::min(n, size_ - pos_);
        std::vector<std::uint8_t> b(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return b;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The io outlives every core, since the core is only ever destroyed through Free or TWorld's
// destruction, both before io goes.
struct TWorld {
    TCheckedIo io;
    std::unique_ptr<TModel> model;
    std::unique_ptr<TSessionCore> core;
    std::int64_t now = 0;
    // Set by bit 3 of event 18; makes OnEnded free the model and core from inside the core's own
    // call.
    bool freeOnEnd = false;
    // Collects string lengths and results so that the callbacks do some work; it never affects the
    // return value.
    std::size_t sink = 0;

    void Make() {
        model = std::make_unique<TModel>();
        core = std::make_unique<TSessionCore>(*model, io);
        model->core = core.get();
        // The first tick runs at time 0 before any callback is installed.
        core->Tick(now);
        model->OnStatus = [this](int state, const std::string& text) {
            // Any status outside the ssConnecting..ssDisconnected range is a fault.
            if (state < ssConnecting || state > ssDisconnected) Violated("state out of range");
            sink += text.size();
        };
        model->OnError = [this](int, const std::string& text) { sink += text.size(); };
        model->OnPlayer = [this](TPlayerAction, PlayerId, RoomId, const std::string& n) {
            sink += n.size();
        };
        model->OnRoom = [this](TRoomAction, RoomId, const std::string& n) { sink += n.size(); };
        model->OnEnded = [this](TClient&) {
            // The owner may free the pair from here; the core must not touch it afterwards.
            if (freeOnEnd) Free();
        };
    }
    void Free() {
        model.reset();
        core.reset();
    }
    // Run after each event: no deadline may lie before now, Connected must be true exactly in the
    // Connected, Leaving and CloseWait phases, and Idle or Ended must hold no open connection or
    // socket.
    void Check() {
        if (!core) return;
        const std::int64_t next = core->NextDeadline();
        if (next >= 0 && next < now) Violated("a deadline in the past");
        const auto phase = core->Phase();
        const bool live = phase == TSessionCore::TPhase::Connected ||
                          phase == TSessionCore::TPhase::Leaving ||
                          phase == TSessionCore::TPhase::CloseWait;
        if (model->Connected != live) Violated("Connected disagrees with the phase");
        if ((phase == TSessionCore::TPhase::Idle || phase == TSessionCore::TPhase::Ended) &&
            (io.tcp || io.udp))
            Violated("a connection left open without a session");
    }
    // Moves the clock to until, ticking at each deadline on the way.
    void Advance(std::int64_t until) {
        // Jumps to each due deadline in turn, at most 1000 times; core is checked every round
        // because a tick may end the session and free the pair. With deadlines at 100 and 250 and
        // until 300, it ticks at 100, 250 and then 300.
        for (int guard = 0; core && guard < 1000; ++guard) {
            const std::int64_t next = core->NextDeadline();
            if (next < 0 || next > until) break;
            now = next;
            core->Tick(now);
            // A tick that leaves the same deadline would make this loop spin forever.
            if (core && core->NextDeadline() == next) Violated("a deadline that does not move");
        }
        // The clock always lands on until and ticks once more there, whether or not a deadline was
        // due.
        now = until;
        if (core) core->Tick(now);
    }
};

// What the driver reads, unless the core has asked it to stop.
void TcpData(TWorld& w, const std::uint8_t* data, std::size_t size) {
    // Drops the bytes when the pair is gone or reading is off, as a driver does.
    if (w.core && w.io.reading) w.core->OnTcpData(data, size);
}

std::vector<std::uint8_t> NegotiationFrom(TInput& in, std::uint16_t sid) {
    proto::TNegotiateReply r;
    r.SessionId = sid;
    // Small ranges (players 0-7, rooms 0-5) make duplicate ids and the client's own player id show
    // up often.
    r.OwnPlayer = in.Byte() % 8;
    const int rooms = in.Byte() % 4, players = in.Byte() % 4;
    for (int i = 0; i < rooms; ++i) r.Rooms.push_back({static_cast<RoomId>(in.Byte() % 6), "R"});
    for (int i = 0; i < players; ++i)
        r.Players.push_back(
            {static_cast<PlayerId>(in.Byte() % 8), static_cast<RoomId>(in.Byte() % 6), "P"});
    return proto::BuildNegotiateReply(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TInput in(data, size);
    TWorld w;
    w.Make();
    const std::uint16_t sid = 0x1234;
    // Ends when the input runs out or when OnEnded has freed the pair.
    while (in.More() && w.core) {
        TSessionCore& c = *w.core;
        // While the core holds the server back, the driver reads nothing.
        if (!w.io.reading && w.io.tcp && c.Phase() != TSessionCore::TPhase::Handshake)
            Violated("reading stays off");
        // The first byte of each event picks one of 21 kinds; 9-10 and 15-16 share a kind, and 20
        // falls to the default.
        switch (in.Byte() % 21) {
            case 0:
                c.Connect({"server", 8765, "me", "pw"});
                break;
            case 1:
                c.Reconnect();
                break;
            case 2:
                c.Leave();
                break;
            case 3:
                c.Cancel();
                break;
            case 4: {
                // Zero to two loopback addresses, so an empty look-up result is fed too.
                std::vector<TSocketAddress> list(in.Byte() % 3, TSocketAddress::Loopback(8765));
                c.OnResolved(list);
                break;
            }
            case 5:
                c.OnResolveFailed(ESocketError(
                    in.Byte() % 2 ? ESocketError::HostNotFound : ESocketError::TimedOut, "x"));
                break;
            case 6:
                c.OnTcpConnected();
                break;
            case 7: {
                static const int codes[] = {ESocketError::Refused, ESocketError::TimedOut,
                                            ESocketError::Closed, 13};
                // A connect that fails is the driver's to close.
                if (c.Phase() == TSessionCore::TPhase::Connecting) w.io.tcp = false;
                c.OnTcpFailed(ESocketError(codes[in.Byte() % 4], "failed"));
                break;
            }
            case 8:
                if (c.Phase() == TSessionCore::TPhase::Connecting) w.io.tcp = false;
                c.OnTcpClosed();
                break;
            case 9:
            case 10: {
                // Up to 255 raw bytes, cut anywhere in a frame.
                auto bytes = in.Bytes(in.Byte());
                TcpData(w, bytes.data(), bytes.size());
                break;
            }
            case 11: {
                std::vector<std::uint8_t> codecs{1};
                // Three times in four the reply offers codec 1, otherwise codec 3.
                if (in.Byte() % 4 == 0) codecs = {3};
                auto f = proto::BuildLoginReply({"S", codecs});
                TcpData(w, f.data(), f.size());
                break;
            }
            case 12: {
                auto f = NegotiationFrom(in, sid);
                TcpData(w, f.data(), f.size());
                break;
            }
            case 13: {
                // Up to 255 * 5 = 1275 bytes of raw datagram.
                auto bytes = in.Bytes(in.Byte() * 5u);
                w.sink += c.OnDatagram(bytes.data(), bytes.size()) != nullptr;
                break;
            }
            case 14: {
                std::uint8_t d[proto::HandshakeSize];
                // Carries the core's own session id; type is 1 or 2, and the counter is either the
                // core's current one or an arbitrary byte.
                proto::BuildHandshake(d, c.PrivateSessionId(), 1 + in.Byte() % 2,
                                      in.Byte() % 2 ? c.HandshakeCounter() : in.Byte());
                c.OnDatagram(d, sizeof d);
                break;
            }
            case 15:
            case 16: {
                const int a = in.Byte(), b = in.Byte();
                // At most 255 * 255 = 65025, plus 15000 when a is 250 or more, so long waits that
                // pass every deadline occur too.
                w.Advance(w.now + a * b + (a >= 250 ? 15000 : 0));
                break;
            }
            case 17: {
                const std::uint8_t id = in.Byte();
                switch (in.Byte() % 9) {
                    case 0:
                        c.ChangeRoom(id);
                        break;
                    case 1:
                        c.CreateRoom(std::string(id % 40, 'r'));
                        break;
                    case 2:
                        c.DeleteRoom(id);
                        break;
                    case 3:
                        c.KickPlayer(id);
                        break;
                    case 4:
                        c.AdminLogin("a");
                        break;
                    case 5:
                        c.ChangePassword("p");
                        break;
                    case 6:
                        c.ChangeAdminPassword("q");
                        break;
                    case 7:
                        c.RequestPlayerStats(id);
                        break;
                    default:
                        c.SaveServerRooms();
                        break;
                }
                break;
            }
            case 18: {
                const std::uint8_t flags = in.Byte();
                w.io.failUdp = flags & 1;
                w.io.failSend = flags & 2;
                w.io.failCodecs = flags & 4;
                w.freeOnEnd = flags & 8;
                // The high nibble gives a leave deadline of 0 to 3750 in steps of 250: flags 0x3A
                // turns on failSend and freeOnEnd and sets 750.
                c.SetLeaveDeadline((flags >> 4) * 250);
                break;
            }
            case 19: {
                // A valid voice datagram (or one flagged as not for playing), or a flood of
                // bytes on TCP in big pieces.
                const std::uint8_t how = in.Byte();
                if (how % 4 == 3) {
                    // 300000 copies of one byte, passed in a single call.
                    std::vector<std::uint8_t> big(300000, how);
                    TcpData(w, big.data(), big.size());
                    break;
                }
                std::uint8_t d[proto::MaxDatagram];
                // An odd selector gives a payload of the encoded frame size; an even one gives how
                // % 200 bytes.
                std::vector<std::uint8_t> payload(how % 2 ? proto::EncodedFrameBytes : how % 200);
                std::size_t len = proto::BuildVoiceDatagram(
                    d, c.PrivateSessionId(), in.Byte(), in.Byte(), payload.data(), payload.size());
                if (how & 4) {
                    d[6] = 1;
                    // The checksum field is zeroed, the checksum is taken over the whole datagram,
                    // then written back, so it still matches after byte 6 was changed.
                    proto::Put32(d + 12, 0);
                    proto::Put32(d + 12, proto::CalcCRC(d, len));
                }
                w.sink += c.OnDatagram(d, len) != nullptr;
                break;
            }
            default: {
                // A frame the server might send a connected client, whole or in two pieces.
                static const std::int16_t commands[] = {10,  11, 12, 13, 14, 60,  100, 140, 150,
                                                        160, 1,  2,  99, -2, -50, -77, -102};
                std::uint8_t f[proto::StatsReplyLength + 8] = {};
                const std::uint8_t shape = in.Byte();
                // The length runs from one header up to one byte short of the buffer, so bodies
                // from empty to longer than a stats reply occur.
                const std::size_t len = proto::HeaderSize + shape % (sizeof f - proto::HeaderSize);
                const std::int16_t command = commands[in.Byte() % std::size(commands)];
                proto::PutFrameHeader(f, sid, len, command);
                // Body bytes stay between 0 and 7, so counts and ids inside the frame remain
                // small.
                for (std::size_t i = proto::HeaderSize; i < len; ++i) f[i] = in.Byte() % 8;
                // Half the time the frame is cut at a random point before its end; the second send
                // carries the rest, which may be the whole frame.
                const std::size_t cut = in.Byte() % 2 ? in.Byte() % len : len;
                TcpData(w, f, cut);
                if (cut < len && in.Byte() % 2) {
                    const int a = in.Byte();
                    // Time may pass between the pieces, up to 255 * 50 = 12750.
                    w.Advance(w.now + a * 50);
                }
                TcpData(w, f + cut, len - cut);
                break;
            }
        }
        w.Check();
    }
    // The end: whatever runs is left, or the pair is freed while connected.
    if (w.core && size % 2) {
        w.core->Leave();
        w.Advance(w.now + 30000);
    }
    // Frees the pair in whatever phase it is in, even mid-session.
    w.Free();
    // Always 0; the mask only keeps sink in use.
    return static_cast<int>(w.sink & 0);
}
