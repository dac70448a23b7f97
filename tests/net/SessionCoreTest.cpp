// The session's state machine on a fake clock and fake I/O: connecting, each way an attempt
// fails, the connected session's frames, datagrams and watch, leaving, and coming back. Where the
// blocking session pins a behaviour, the same case is checked on the core, some of them side by
// side with it.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedServer.h"
#include "net/Records.h"
#include "net/SessionCore.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// The private session id from the negotiation reply; sent little-endian, it shows as 0x17, 0x5A in
// the expected SaveServerRooms bytes below.
constexpr std::uint16_t Sid = 0x5A17;
// Own player id; Players puts it in room 1 beside 11, with 9 in room 2.
constexpr PlayerId Own = 4;
// TCP port of the target; the expected logs show the datagram socket opened one above it, at 8766.
constexpr std::uint16_t Port = 8765;

// With these lists a finished connect opens channels for 9 and 11 only, which is why two channels
// and no own channel are expected.
const std::vector<TRoomRec> Rooms{{1, "Lobby"}, {2, "Side"}};
const std::vector<TPlayerRec> Players{{Own, 1, "abc"}, {9, 2, "zed"}, {11, 1, "yve"}};

using TLog = std::vector<std::string>;

// Renders bytes as lowercase hex, two digits per byte (0xBA gives "ba"), so gtest prints a
// readable difference when two records disagree.
std::string Hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Records what the core asks of its surroundings, in order, in one list with the events.
class TFakeIo : public TSessionIo {
  public:
    // The log is the rig's, so I/O requests and model events land interleaved in the one list the
    // tests compare.
    explicit TFakeIo(TLog& log) : log_(log) {}

    void Resolve(const std::string& host, std::uint16_t port) override {
        log_.push_back("io resolve " + host + ":" + std::to_string(port));
    }
    void OpenTcp(const TSocketAddress& a) override {
        log_.push_back("io open " + a.HostText() + ":" + std::to_string(a.Port()));
    }
    void SendTcp(const std::uint8_t* data, std::size_t size) override {
        Tcp.emplace_back(data, data + size);
        // Decodes the record's header to log only its command: 1 for the login, 2 for the
        // negotiation, 50 for a room change and 51 for the leave in the expected logs.
        log_.push_back("io send " + std::to_string(TTCPHeader::Decode(data).hCommand));
    }
    void CloseTcp() override { log_.push_back("io close"); }
    void SetReading(bool reading) override {
        log_.push_back(std::string("io reading ") + (reading ? "on" : "off"));
    }
    void OpenUdp(const TSocketAddress& a) override {
        // Throws before logging, so a failed bind leaves no "io udp" line and the failure check
        // then expects no "io udp close".
        if (FailUdp) throw ESocketError(EADDRINUSE, "bind: Address already in use");
        log_.push_back("io udp " + a.HostText() + ":" + std::to_string(a.Port()));
    }
    void SendDatagram(const std::uint8_t* data, std::size_t size) override {
        Datagrams.emplace_back(data, data + size);
        // Handshake-sized datagrams are logged by bytes 6 and 7; the client's requests show as 1
        // followed by the request counter 1, 2, 3, and any other datagram is logged without
        // content.
        if (size == proto::HandshakeSize)
            log_.push_back("io hello " + std::to_string(data[6]) + " " + std::to_string(data[7]));
        else
            log_.push_back("io datagram");
    }
    void CloseUdp() override { log_.push_back("io udp close"); }
    void VoiceFormatAgreed() override { log_.push_back("io format"); }
    void OpenCodecs() override {
        // Thrown when the handshake completes; the expected error is "Exception:\n\rcodec missing"
        // with no "io codecs" line.
        if (FailCodecs) throw EOrvaneError("codec missing");
        log_.push_back("io codecs");
    }
    void ConnectFinished(bool connected) override {
        log_.push_back(std::string("io finished ") + (connected ? "connected" : "failed"));
    }
    // Rethrows the stored exception only to read its message into the log.
    void FrameFailed(std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            log_.push_back(std::string("io frame failed ") + e.what());
        }
    }

    std::vector<Bytes> Tcp;
    std::vector<Bytes> Datagrams;
    bool FailUdp = false;
    bool FailCodecs = false;

  private:
    TLog& log_;
};

// The session model: lists and events, with the voice side's channels kept as a set.
class TModel : public TClient {
  public:
    // BeginDestroy runs while this class's overrides are still in place; FreeingAConnectedSession
    // shows its effect: connection and datagram socket closed and status 5 reported, but no
    // OnEnded.
    ~TModel() override { BeginDestroy(); }
    // Opens a channel for each listed player except the user, so the count follows the player
    // list.
    void OpenVoiceChannels() override {
        for (int i = 0; i < PlayerCount(); ++i)
            if (PlayerKey(i).Player() != OwnPlayerId) Channels.Include(PlayerKey(i).Player());
    }
    void OpenVoiceChannel(PlayerId p) override { Channels.Include(p); }
    void CloseVoiceChannel(PlayerId p) override { Channels.Exclude(p); }
    void CloseVoiceChannels() override { Channels.Clear(); }
    // Routes the model's own disconnect to the core while one is attached; the handler in
    // AnEndFromAHandlerDuringTheAttempt relies on this to end the session mid-attempt.
    void DoDisconnect() override {
        if (Core)
            Core->EndSession();
        else
            TClient::DoDisconnect();
    }
    // The voice path and the blocking session's request methods are inert here; tests call the
    // core's own methods instead.
    bool SendVoice(const TCapturedFrame&) override { return false; }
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

    // Not owned; TRig sets it and the core's lifetime is the rig's.
    TSessionCore* Core = nullptr;
    TPlayerSet Channels;
};

// Gives the text after "ended " in the log; the trailing "?" covers a value outside the listed
// reasons.
const char* ReasonName(TEndReason r) {
    switch (r) {
        case TEndReason::None:
            return "none";
        case TEndReason::Left:
            return "left";
        case TEndReason::Kicked:
            return "kicked";
        case TEndReason::ServerClosed:
            return "server closed";
        case TEndReason::ConnectionLost:
            return "connection lost";
        case TEndReason::ServerSilent:
            return "server silent";
    }
    return "?";
}

// Events are logged as the blocking session's test owner logs them.
void BindLog(TClient& s, TLog& log) {
    // Each handler captures the log by reference, so the log must outlive the client; in
    // DispatchMatchesTheBlockingSession it is declared before the owner for that reason.
    s.OnError = [&log](int code, const std::string& text) {
        log.push_back("error " + std::to_string(code) + " " + text);
    };
    s.OnStatus = [&log](int state, const std::string& text) {
        log.push_back("status " + std::to_string(state) + " " + text);
    };
    // Actions are logged as their numeric value, so the kicked case expects "player 1 4 1 " with
    // an empty name.
    s.OnPlayer = [&log](TPlayerAction action, PlayerId p, RoomId r, const std::string& n) {
        log.push_back("player " + std::to_string(static_cast<int>(action)) + " " +
                      std::to_string(p) + " " + std::to_string(r) + " " + n);
    };
    s.OnRoom = [&log](TRoomAction action, RoomId r, const std::string& n) {
        log.push_back("room " + std::to_string(static_cast<int>(action)) + " " + std::to_string(r) +
                      " " + n);
    };
    s.OnPlayerRoomChange = [&log](PlayerId p, RoomId from, RoomId to) {
        log.push_back("moved " + std::to_string(p) + " " + std::to_string(from) + " " +
                      std::to_string(to));
    };
    s.OnAdmin = [&log](TClient&) { log.push_back("admin"); };
    s.OnPasswordChanged = [&log](TClient&) { log.push_back("password"); };
    s.OnRoomsSaved = [&log](TClient&) { log.push_back("saved"); };
    s.OnPlayerStats = [&log](const TPlayerStatsReply& r) {
        log.push_back("stats " + std::to_string(r.PlayerId));
    };
    // Reads EndReason from the client at the moment of the event, so the reason must be set before
    // OnEnded fires.
    s.OnEnded = [&log](TClient& c) {
        log.push_back(std::string("ended ") + ReasonName(c.EndReason));
    };
}

// A core with its model, fake I/O and clock. Time moves only in Run, which ticks at every
// deadline the core names on the way, as a driver's timer would.
struct TRig {
    // Declaration order is construction order: Log before Io, which holds a reference to it, and
    // Model before Core, which is built from it.
    TLog Log;
    TFakeIo Io{Log};
    std::unique_ptr<TModel> Model = std::make_unique<TModel>();
    std::unique_ptr<TSessionCore> Core = std::make_unique<TSessionCore>(*Model, Io);
    std::int64_t Now = 0;

    TRig() {
        Model->Core = Core.get();
        BindLog(*Model, Log);
        // A first tick at time 0 gives the core the clock before any request, so the deadlines it
        // names start from 0.
        Core->Tick(Now);
    }
    // Default destruction would drop Core before Model, being declared later; Free resets the
    // model first so its wind-down still finds the core.
    ~TRig() { Free(); }
    // Also called from event handlers mid-dispatch; the null pointers it leaves are what Run and
    // the FreedFromAHandler checks look for.
    void Free() {
        Model.reset();
        Core.reset();
    }
    TModel& M() { return *Model; }
    TSessionCore& C() { return *Core; }

    // Jumps the clock from deadline to deadline up to Now + ms, then ticks once at the end.
    // Run(9999) then Run(1) against a 10000 ms deadline stops one millisecond short, then fires
    // it.
    void Run(std::int64_t ms) {
        const std::int64_t until = Now + ms;
        for (;;) {
            // Core may be gone because a handler freed the rig during the previous tick; -1 means
            // no deadline.
            const std::int64_t next = Core ? Core->NextDeadline() : -1;
            if (next < 0 || next > until) break;
            // ASSERT in a void function returns from Run, so a past deadline ends the stepping as
            // well as failing the test.
            ASSERT_GE(next, Now) << "a deadline in the past";
            Now = next;
            Core->Tick(Now);
            // Nothing left to do at this instant: a driver's timer never spins.
            if (Core) {
                // A tick that leaves the same deadline would loop forever at one instant; a real
                // timer would spin the same way.
                ASSERT_NE(Core->NextDeadline(), next) << "the deadline did not move";
            }
        }
        // The final tick at the target time happens even without a deadline there, so the core
        // always sees the clock the test has reached.
        Now = until;
        if (Core) Core->Tick(Now);
    }
    // Bytes go in as one chunk of the TCP stream; the core must cope with any cut, as
    // FramesAreAppliedInOrderHoweverTheStreamIsCut checks.
    void Data(const Bytes& b) { Core->OnTcpData(b.data(), b.size()); }
    // Returns the packet the core hands on, or null for a datagram it consumed, dropped or
    // refused.
    TUDPPacketPtr Datagram(const Bytes& b) { return Core->OnDatagram(b.data(), b.size()); }
    // Resets only what was recorded; the core and model keep their state.
    void Clear() {
        Log.clear();
        Io.Tcp.clear();
        Io.Datagrams.clear();
    }
    // The log since the mark.
    TLog Since(std::size_t mark) const { return TLog(Log.begin() + mark, Log.end()); }

    // Answers the look-up with loopback whatever the host, then reports the connect; four log
    // lines follow, ending with "io send 1", and the core waits for the login reply.
    void StartConnect(const std::string& host = "127.0.0.1") {
        Core->Connect({host, Port, "abc", ""});
        Core->OnResolved({TSocketAddress::Loopback(Port)});
        Core->OnTcpConnected();
    }
    // A whole login; the log is cleared afterwards.
    void Connect(PlayerId own = Own, const std::vector<TRoomRec>& rooms = Rooms,
                 const std::vector<TPlayerRec>& players = Players) {
        StartConnect();
        // Offers codec 1 only, the one the client takes; an offer without it ends the attempt with
        // -1001.
        Data(LoginReply("Scripted", {1}));
        Data(NegotiationReply(Sid, own, rooms, players));
        // The reply carries the core's current counter, since a reply counts only for the latest
        // request.
        Datagram(Handshake(Sid, 2, Core->HandshakeCounter()));
        ASSERT_EQ(Core->Phase(), TSessionCore::TPhase::Connected);
        Clear();
    }
};

const TSocketAddress Loopback = TSocketAddress::Loopback(Port);

}  // namespace

// --- Connecting ---

TEST(CoreConnect, LogsInNegotiatesShakesHandsAndFillsTheLists) {
    // Walks one attempt step by step to pin the exact order of I/O requests and status events.
    TRig r;
    r.C().Connect({"127.0.0.1", Port, "abc", ""});
    EXPECT_EQ(r.C().NextDeadline(), -1) << "the look-up has no deadline of its own";
    r.C().OnResolved({Loopback});
    r.C().OnTcpConnected();
    r.Data(LoginReply("Scripted", {3, 7, 1}));
    r.Data(NegotiationReply(Sid, Own, Rooms, Players));
    // 250 ms is short of the 3 s resend, so exactly one hello is logged before the reply.
    r.Run(250);
    r.Datagram(Handshake(Sid, 2, 1));
    EXPECT_EQ(r.Log, (TLog{"status 1 Connecting to 127.0.0.1", "io resolve 127.0.0.1:8765",
                           "io open 127.0.0.1:8765", "io send 1", "io format",
                           "status 2 negotiating compression ", "io send 2",
                           "io udp 127.0.0.1:8766", "io hello 1 1", "io codecs",
                           "status 3 Connected to 127.0.0.1", "io finished connected"}));
    TModel& m = r.M();
    EXPECT_TRUE(m.Connected);
    EXPECT_EQ(r.C().State(), ssConnected);
    EXPECT_EQ(m.ServerName, "Scripted");
    EXPECT_EQ(r.C().PrivateSessionId(), Sid);
    EXPECT_EQ(m.OwnPlayerId, Own);
    EXPECT_EQ(m.OwnRoomId, 1);
    EXPECT_EQ(m.RoomCount(), 2);
    EXPECT_EQ(m.PlayerNameById(9), "zed");
    EXPECT_EQ(m.FrameBytes, 3840);
    EXPECT_EQ(m.SampleRate, 8000);
    EXPECT_EQ(m.BitsPerSample, 16);
    EXPECT_EQ(m.Channels.Count(), 2);
    EXPECT_FALSE(m.Channels.Contains(Own));
    // The login and negotiation records, byte for byte.
    ASSERT_EQ(r.Io.Tcp.size(), 2u);
    const Bytes& login = r.Io.Tcp[0];
    // The login record is 101 bytes: magic BA B0, session 0, length 0x65 = 101 little-endian,
    // command 1, then the name "abc" after its length byte 3.
    ASSERT_EQ(login.size(), 101u);
    EXPECT_EQ(Bytes(login.begin(), login.begin() + 12),
              (Bytes{0xBA, 0xB0, 0x00, 0x00, 0x65, 0x00, 0x01, 0x00, 0x03, 'a', 'b', 'c'}));
    EXPECT_EQ(login[39], 0);
    // The version text sits at offset 70 as a 30-character string and must match the blocking
    // session's.
    EXPECT_EQ(proto::GetString30(login.data() + 70), TTcpClient::VersionText());
    // Ten bytes: header with length 10 and command 2, then 1, the codec the client took from the
    // offer {3, 7, 1}.
    EXPECT_EQ(r.Io.Tcp[1], (Bytes{0xBA, 0xB0, 0x00, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x01, 0x00}));
    // The first request already carries the session id that arrived in the negotiation reply.
    EXPECT_EQ(r.Io.Datagrams[0], Handshake(0x5A17, 1, 1));

    const std::size_t mark = r.Log.size();
    // A second connect while connected only reports -1000; nothing is resolved, opened or sent.
    r.C().Connect({"127.0.0.1", Port, "abc", ""});
    EXPECT_EQ(r.Since(mark), (TLog{"error -1000 Already connected"}));
}

TEST(CoreConnect, OwnPlayerAloneGetsNoRoomsAndNoChannel) {
    TRig r;
    // The user's room comes from its player record even when the room list is empty.
    r.Connect(7, {}, {{7, 3, "abc"}});
    EXPECT_EQ(r.M().OwnRoomId, 3);
    EXPECT_EQ(r.M().RoomCount(), 0);
    EXPECT_TRUE(r.M().Channels.Empty());
}

// Freeing a connected session ends it once, without OnEnded: nobody is left to free it.
TEST(CoreConnect, FreeingAConnectedSessionReportsTheEndOnce) {
    TRig r;
    r.Connect();
    r.Model.reset();
    // No "ended" line: the model being destroyed has nobody to tell.
    EXPECT_EQ(r.Log, (TLog{"io close", "io udp close", "status 5 Client Disconnected"}));
}

TEST(CoreConnect, TheTimingRulesAreThoseOfTheBlockingSession) {
    // The core and the blocking session must keep the same timeouts, steps and limits, so both
    // report the same way.
    EXPECT_EQ(TSessionCore::LoginTimeoutMs, TTcpClient::LoginTimeoutMs);
    EXPECT_EQ(TSessionCore::HandshakeSteps, TTcpClient::HandshakeSteps);
    EXPECT_EQ(TSessionCore::HandshakeStepMs, TTcpClient::HandshakeStepMs);
    EXPECT_EQ(TSessionCore::HandshakeResendEvery, TTcpClient::HandshakeResendEvery);
    EXPECT_EQ(TSessionCore::LeaveDeadlineMs, TTcpClient::LeaveDeadlineMs);
    EXPECT_EQ(TSessionCore::StopLeaveMs, TTcpClient::StopLeaveMs);
    EXPECT_EQ(TSessionCore::LeaveStepMs, TTcpClient::LeaveStepMs);
    EXPECT_EQ(TSessionCore::MaxHeldBytes, TTCPreader::MaxQueuedBytes);
    EXPECT_EQ(TSessionCore::VersionText(), TTcpClient::VersionText());
}

// Every way an attempt fails, as the blocking session reports it: the errors, then state 5
// "Error Connecting" (none after a codec the client lacks), the connection closed, the attempt
// over.
TEST(CoreConnect, EachFailureIsReportedAsBefore) {
    // Prefix of the errors built from exceptions; the exception's class name and "\n\r" and its
    // message follow.
    const std::string exception = "error -1000 Exception ";
    struct TCase {
        const char* name;
        std::function<void(TRig&)> script;
        TLog errors;
        // False only where the attempt stops without a final status, leaving the state at
        // connecting.
        bool stateFive = true;
    } cases[] = {
        {"refused",
         [](TRig& r) {
             r.C().Connect({"127.0.0.1", Port, "abc", ""});
             r.C().OnResolved({Loopback});
             r.C().OnTcpFailed(ESocketError(ESocketError::Refused, "connect: Connection refused"));
         },
         {"error -10061 Remote host refussed connection (no server listening)"}},
        {"unresolvable",
         [](TRig& r) {
             r.C().Connect({"no-such-server.invalid", Port, "abc", ""});
             r.C().OnResolveFailed(ESocketError(ESocketError::HostNotFound, "Host not found"));
         },
         {"error -11001 Unable to resolve dns name. Try entering the ip adress"}},
        {"unreachable",
         [](TRig& r) {
             r.C().Connect({"127.0.0.1", Port, "abc", ""});
             r.C().OnResolved({Loopback});
             r.C().OnTcpFailed(ESocketError(ESocketError::TimedOut, "connect: No route to host"));
         },
         {"error -10060 Remote host did not respond (no computer on the other end)"}},
        {"no answer to the connect within 10 s",
         [](TRig& r) {
             r.C().Connect({"127.0.0.1", Port, "abc", ""});
             r.C().OnResolved({Loopback});
             // The connect's 10 s count from the resolved answer: 9999 ms later it is still
             // connecting.
             r.Run(9999);
             EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Connecting);
             r.Run(1);
         },
         {"error -10060 Remote host did not respond (no computer on the other end)"}},
        {"another socket error",
         [](TRig& r) {
             r.C().Connect({"127.0.0.1", Port, "abc", ""});
             r.C().OnResolved({Loopback});
             // A socket error with no code of its own falls back to -1000 with class name and
             // message.
             r.C().OnTcpFailed(ESocketError(EACCES, "connect: Permission denied"));
         },
         {"error -1000 Exception ESocketError:\n\rconnect: Permission denied"}},
        {"wrong password",
         [](TRig& r) {
             r.StartConnect();
             // A reply whose command is negative carries the error code, mapped to its text.
             r.Data(Frame(-2));
         },
         {"error -2 Wrong Password"}},
        {"server full",
         [](TRig& r) {
             r.StartConnect();
             r.Data(Frame(-1));
         },
         {"error -1 Server is full"}},
        {"codec refused at the negotiation",
         [](TRig& r) {
             r.StartConnect();
             r.Data(LoginReply("S", {1}));
             r.Data(Frame(-4));
         },
         {"error -4 Chosen compression is not supported by server"}},
        {"a code the table lacks",
         [](TRig& r) {
             r.StartConnect();
             r.Data(LoginReply("S", {1}));
             // A code with no text still reports its number, with an empty message.
             r.Data(Frame(-77));
         },
         {"error -77 "}},
        {"no CELP on offer",
         [](TRig& r) {
             r.StartConnect();
             // The offer lacks codec 1: only -1001, no state 5, and the state stays ssConnecting,
             // as the checks below expect.
             r.Data(LoginReply("S", {3, 7}));
         },
         {"error -1001 No suitable compression protocol could be found"},
         false},
        {"no login reply",
         [](TRig& r) {
             r.StartConnect();
             r.Run(9999);
             EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::LoginWait);
             r.Run(1);
         },
         {exception + "Exception:\n\rTimeout on reading from server"}},
        {"a reply's body that never comes",
         [](TRig& r) {
             r.StartConnect();
             // The login wait has run 9000 ms when a header arrives; the body then has 10 s from
             // 9000, failing at 19000 rather than 10000.
             r.Run(9000);
             // Header only: magic, session 0, length 44, command 1; the remaining 36 bytes never
             // arrive.
             r.Data(Bytes{0xBA, 0xB0, 0, 0, 44, 0, 1, 0});
             r.Run(9999);  // the body has 10 s of its own from the header on
             EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::LoginWait);
             r.Run(1);
         },
         {exception + "Exception:\n\rTimeout on reading from server"}},
        {"no negotiation reply",
         [](TRig& r) {
             r.StartConnect();
             // The negotiation wait starts at the login reply at 5000, so it fails at 15000.
             r.Run(5000);
             r.Data(LoginReply("S", {1}));
             r.Run(9999);
             EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::NegotiateWait);
             r.Run(1);
         },
         {exception + "Exception:\n\rTimeout on reading from server"}},
        {"truncated negotiation reply",
         [](TRig& r) {
             r.StartConnect();
             r.Data(LoginReply("S", {1}));
             Bytes reply = NegotiationReply(Sid, Own, Rooms, {});
             // Cuts 16 bytes and rewrites the length field at offset 4, so the frame arrives whole
             // but its content falls short.
             reply.resize(reply.size() - 16);
             proto::Put16(reply.data() + 4, static_cast<std::uint16_t>(reply.size()));
             r.Data(reply);
         },
         {exception + "EReadError:\n\rStream read error"}},
        {"a duplicate player",
         [](TRig& r) {
             r.StartConnect();
             r.Data(LoginReply("S", {1}));
             r.Data(NegotiationReply(Sid, Own, Rooms, {{9, 1, "a"}, {9, 2, "b"}}));
         },
         {exception + "Exception:\n\rDoAddPLayer tried to add a a duplicate ID=9"}},
        {"a corrupted stream",
         [](TRig& r) {
             r.StartConnect();
             // The first magic byte is 0xBB instead of 0xBA.
             r.Data(Bytes{0xBB, 0xB0, 0, 0, 8, 0, 1, 0});
         },
         {exception + "Exception:\n\rMagic number is incorrect, data stream corrupted"}},
        {"the server closes during the login",
         [](TRig& r) {
             r.StartConnect();
             // Three bytes of a header, then the close: a partial record counts as a closed
             // connection.
             r.Data(Bytes{0xBA, 0xB0, 0});
             r.C().OnTcpClosed();
         },
         {exception + "ESocketError:\n\rConnection closed"}},
        {"a reset during the negotiation",
         [](TRig& r) {
             r.StartConnect();
             r.Data(LoginReply("S", {1}));
             r.C().OnTcpFailed(
                 ESocketError(ESocketError::Closed, "recv: Connection reset by peer"));
         },
         {exception + "ESocketError:\n\rrecv: Connection reset by peer"}},
        {"the UDP socket cannot be bound",
         [](TRig& r) {
             r.Io.FailUdp = true;
             r.StartConnect();
             r.Data(LoginReply("S", {1}));
             r.Data(NegotiationReply(Sid, Own, Rooms, Players));
         },
         {exception + "ESocketError:\n\rbind: Address already in use"}},
        {"no codec",
         [](TRig& r) {
             r.Io.FailCodecs = true;
             r.StartConnect();
             r.Data(LoginReply("S", {1}));
             r.Data(NegotiationReply(Sid, Own, Rooms, Players));
             r.Datagram(Handshake(Sid, 2, 1));
         },
         {exception + "Exception:\n\rcodec missing"}},
    };
    // Each case gets a fresh rig; only the error and status lines are compared, the rest through
    // the checks below.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRig r;
        c.script(r);
        TLog errors, statuses;
        for (auto& line : r.Log) {
            // rfind from position 0 is a starts-with test.
            if (line.rfind("error", 0) == 0) errors.push_back(line);
            if (line.rfind("status", 0) == 0) statuses.push_back(line);
        }
        EXPECT_EQ(errors, c.errors);
        // Without state 5 the last status must be the first, "Connecting to …", so no other status
        // was reported.
        EXPECT_EQ(statuses.back(), c.stateFive ? "status 5 Error Connecting" : statuses.front());
        EXPECT_EQ(r.C().State(), c.stateFive ? ssDisconnected : ssConnecting);
        EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Idle);
        EXPECT_FALSE(r.M().Connected);
        EXPECT_EQ(r.Log.back(), "io finished failed");
        EXPECT_EQ(r.C().NextDeadline(), -1);
        // Whatever was opened is closed again: the connection once it stood (a connect that
        // failed is the driver's to close), the datagram socket once bound.
        auto count = [&](const std::string& prefix) {
            int n = 0;
            for (auto& line : r.Log) n += line.rfind(prefix, 0) == 0;
            return n;
        };
        // At least one close per login record sent, since a record means the connection stood; a
        // failed connect may add its own.
        EXPECT_GE(count("io close"), count("io send 1"));
        EXPECT_EQ(count("io udp close"), count("io udp 1"));
        // Late answers of the attempt change nothing.
        const std::size_t mark = r.Log.size();
        // Answers, closes, datagrams and a minute of ticks after the failure must log nothing.
        r.C().OnTcpConnected();
        r.Data(LoginReply("S", {1}));
        r.C().OnTcpClosed();
        r.Datagram(Handshake(Sid, 2, 1));
        r.Run(60000);
        EXPECT_EQ(r.Since(mark), TLog{});
    }
}

// The error of the last address is the one reported; the 10 s are for all of them together.
TEST(CoreConnect, AddressesAreTriedInTurnWithinOneDeadline) {
    TSocketAddress second = TSocketAddress::Loopback(Port);
    second.SetPort(Port);
    reinterpret_cast<sockaddr_in*>(&second.Storage)->sin_addr.s_addr = htonl(0x7F000002);
    {
        TRig r;
        r.C().Connect({"two.example", Port, "abc", ""});
        r.C().OnResolved({Loopback, second});
        // The first address fails at 4000 and the second is opened at once under the same
        // deadline: 4000 + 5999 is still connecting, 10000 fails and closes it.
        r.Run(4000);
        r.C().OnTcpFailed(ESocketError(ESocketError::TimedOut, "connect: No route to host"));
        r.Run(5999);
        EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Connecting);
        r.Run(1);
        EXPECT_EQ(r.Log, (TLog{"status 1 Connecting to two.example", "io resolve two.example:8765",
                               "io open 127.0.0.1:8765", "io open 127.0.0.2:8765", "io close",
                               "error -10060 Remote host did not respond (no computer on the "
                               "other end)",
                               "status 5 Error Connecting", "io finished failed"}));
    }
    {
        TRig r;
        r.C().Connect({"two.example", Port, "abc", ""});
        r.C().OnResolved({Loopback, second});
        r.C().OnTcpFailed(ESocketError(ESocketError::TimedOut, "connect: No route to host"));
        // Both addresses fail and the refusal, the later error, is reported; it sits three from
        // the end, before status 5 and "io finished failed".
        r.C().OnTcpFailed(ESocketError(ESocketError::Refused, "connect: Connection refused"));
        EXPECT_EQ(r.Log[r.Log.size() - 3],
                  "error -10061 Remote host refussed connection (no server listening)");
    }
    {
        TRig r;
        r.C().Connect({"none.example", Port, "abc", ""});
        // An empty address list fails at once with the timed-out error.
        r.C().OnResolved({});
        EXPECT_EQ(r.Log[r.Log.size() - 3],
                  "error -10060 Remote host did not respond (no computer on the other end)");
    }
}

// A slow look-up holds nothing up and has no deadline of the core's; the connect's 10 s start
// with its answer.
TEST(CoreConnect, ASlowLookUpIsWaitedFor) {
    TRig r;
    r.C().Connect({"slow.example", Port, "abc", ""});
    // A minute passes in Resolving because the look-up names no deadline for Run to stop at.
    r.Run(60000);
    EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Resolving);
    r.C().OnResolved({Loopback});
    // The connect's 10 s start at the answer, whenever it comes.
    EXPECT_EQ(r.C().NextDeadline(), r.Now + 10000);
    r.C().OnTcpConnected();
    r.Data(LoginReply("S", {1}));
    r.Data(NegotiationReply(Sid, Own, Rooms, Players));
    r.Datagram(Handshake(Sid, 2, 1));
    EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Connected);
}

// A server that never answers the handshake: requests 1 to 4 at 0, 3, 6 and 9 s, the failure at
// 10 s. A reply counts only for the latest request, and only before the last step's pause.
TEST(CoreConnect, TheUdpHandshakeResendsThreeTimesThenGivesUp) {
    auto negotiated = [](TRig& r) {
        r.StartConnect();
        r.Data(LoginReply("S", {1}));
        r.Data(NegotiationReply(Sid, Own, Rooms, Players));
        // Clearing after the negotiation drops the first request, so the logs start at counter 2.
        r.Clear();
    };
    {
        TRig r;
        negotiated(r);
        std::vector<std::int64_t> at;
        // 100 steps of 100 ms cover the 10 s and record when a datagram went out.
        for (int i = 0; i < 100; ++i) {
            const std::size_t before = r.Io.Datagrams.size();
            r.Run(100);
            if (r.Io.Datagrams.size() != before) at.push_back(r.Now);
        }
        // Counter 1 went at 0 before the clear; resends follow every 3 s, and the failure comes at
        // 10000 with no datagram.
        EXPECT_EQ(at, (std::vector<std::int64_t>{3000, 6000, 9000}));
        EXPECT_EQ(r.Log,
                  (TLog{"io hello 1 2", "io hello 1 3", "io hello 1 4", "io close", "io udp close",
                        "error -1000 Exception Exception:\n\rDid not recieve UDP reply "
                        "from server",
                        "status 5 Error Connecting", "io finished failed"}));
    }
    struct TReply {
        std::int64_t at;
        std::uint8_t counter;
        bool connects;
    } replies[] = {{2999, 1, true}, {3000, 1, false}, {3000, 2, true},
                   {9899, 4, true}, {9900, 4, false}, {500, 7, false}};
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.at);
        TRig r;
        negotiated(r);
        r.Run(reply.at);
        r.Datagram(Handshake(Sid, 2, reply.counter));
        EXPECT_EQ(r.C().Phase() == TSessionCore::TPhase::Connected, reply.connects);
    }
}

// A stop request ends each step of an attempt at once, without an error for nobody to read.
TEST(CoreConnect, CancelEndsEachStepAtOnce) {
    // Each entry stops one stage further: resolving, connecting, login wait, negotiation wait,
    // handshake.
    const std::function<void(TRig&)> steps[] = {
        [](TRig& r) {
            r.C().Connect({"127.0.0.1", Port, "abc", ""});
        },
        [](TRig& r) {
            r.C().Connect({"127.0.0.1", Port, "abc", ""});
            r.C().OnResolved({Loopback});
        },
        [](TRig& r) { r.StartConnect(); },
        [](TRig& r) {
            r.StartConnect();
            r.Data(LoginReply("S", {1}));
        },
        [](TRig& r) {
            r.StartConnect();
            r.Data(LoginReply("S", {1}));
            r.Data(NegotiationReply(Sid, Own, Rooms, Players));
        },
    };
    int i = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(i++);
        TRig r;
        step(r);
        r.Clear();
        // Cancel ends with status 5 and the finished report but no error line.
        r.C().Cancel();
        EXPECT_EQ(r.Log.back(), "io finished failed");
        EXPECT_EQ(r.Log[r.Log.size() - 2], "status 5 Error Connecting");
        for (auto& line : r.Log) EXPECT_NE(line.rfind("error", 0), 0u) << line;
        EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Idle);
        // A late answer of the look-up is ignored.
        r.C().OnResolved({Loopback});
        EXPECT_EQ(r.Log.back(), "io finished failed");
    }
}

// A handler of the attempt's reports may end the session: the end is reported, the attempt
// still finishes as it does today, and the owner can free the pair afterwards.
TEST(CoreConnect, AnEndFromAHandlerDuringTheAttempt) {
    TRig r;
    // Ending the session from inside the error report, while the attempt is still unwinding.
    r.M().OnError = [&](int code, const std::string&) {
        r.Log.push_back("error " + std::to_string(code));
        r.M().DoDisconnect();
    };
    r.StartConnect();
    r.Data(Frame(-102));
    // Since(4) skips the four lines of StartConnect. The end is reported first, "ended left", then
    // the attempt's own status 5 and failure.
    EXPECT_EQ(r.Since(4), (TLog{"error -102", "io close", "status 5 Client Disconnected",
                                "ended left", "status 5 Error Connecting", "io finished failed"}));
}

// --- The connected session ---

TEST(CoreSession, FramesAreAppliedInOrderHoweverTheStreamIsCut) {
    Bytes five;
    // Five room-created frames, rooms 20 to 24, joined into one stream.
    for (RoomId room = 20; room < 25; ++room)
        five = Cat({five, Frame(proto::cmdRoomCreated,
                                Cat({Bytes{room}, Str30("R" + std::to_string(room))}), Sid)});
    const TLog expected{"room 0 20 R20", "room 0 21 R21", "room 0 22 R22", "room 0 23 R23",
                        "room 0 24 R24"};
    // Chunks of the whole stream, 1, 7 and 39 bytes cut through headers and bodies at different
    // places; the events must be the same each time.
    for (std::size_t chunk : {five.size(), std::size_t(1), std::size_t(7), std::size_t(39)}) {
        SCOPED_TRACE(chunk);
        TRig r;
        r.Connect();
        for (std::size_t at = 0; at < five.size(); at += chunk)
            r.Data(Bytes(
                five.begin() + static_cast<std::ptrdiff_t>(at),
                five.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, five.size()))));
        EXPECT_EQ(r.Log, expected);
    }
}

// The same frames through the blocking session's Dispatch and through the core give the same
// events, the same errors and the same lists.
TEST(CoreSession, DispatchMatchesTheBlockingSession) {
    TPlayerStatsReply stats;
    stats.PlayerId = 9;
    const auto built = proto::BuildStatsReply(0, stats);
    Bytes statsFrame(built.begin(), built.end());
    // A copy one byte short, its length field set to 72, to compare how both sessions treat a
    // truncated stats reply.
    Bytes shortStats = statsFrame;
    shortStats.pop_back();
    proto::Put16(shortStats.data() + 4, 72);
    const std::vector<Bytes> frames{
        Frame(-4), Frame(-7), Frame(-50), Frame(-102), Frame(99), Frame(proto::cmdLogin),
        Frame(proto::cmdNegotiate), Frame(13, Cat({Bytes{3}, Str30("New")})),
        Frame(11, Cat({Bytes{12, 3}, Str30("kim")})), Frame(10, {Own, 3}), Frame(10, {12, 3}),
        Frame(12, {9}), Frame(14, {2}), Frame(100), Frame(140), Frame(160), Frame(150), statsFrame,
        shortStats,
        // Frames the bookkeeping refuses: an error for the owner, and nothing changes.
        Frame(11, {12}), Frame(12), Frame(12, {77}), Frame(11, Cat({Bytes{12, 1}, Str30("dup")})),
        Frame(10, {12, 200}), Frame(13, Cat({Bytes{0}, Str30("zero")})), Frame(12, {Own})};

    TLog before;
    {
        // The blocking session is set up by hand to the same state the core gets below: attached
        // with the same ids, the same two rooms and two players.
        TOwner owner{0};
        TTcpClient& s = *owner.Session;
        BindLog(s, before);
        s.AttachConnected(Sid, Own);
        s.DoAddRoom(1, "Lobby");
        s.DoAddRoom(2, "Side");
        s.DoAddPlayer(Own, 1, "abc");
        s.DoAddPlayer(9, 2, "zed");
        for (const Bytes& f : frames) {
            TMemBuffer frame(f.data(), f.size());
            try {
                // Exceptions are logged as the core's FrameFailed reports them, so both logs use
                // one format.
                s.Dispatch(frame);
            } catch (const std::exception& e) {
                before.push_back(std::string("io frame failed ") + e.what());
            }
            // The blocking session stops at the frame that ends it; the core ignores whatever
            // follows its end, so both logs stop at the same frame.
            if (!s.Connected) break;
        }
        // The final list sizes are appended to both logs, so the lists are compared along with the
        // events.
        before.push_back("rooms " + std::to_string(s.RoomCount()) + " players " +
                         std::to_string(s.PlayerCount()));
    }
    TRig r;
    r.C().AttachConnected(Sid, Own);
    r.M().DoAddRoom(1, "Lobby");
    r.M().DoAddRoom(2, "Side");
    r.M().DoAddPlayer(Own, 1, "abc");
    r.M().DoAddPlayer(9, 2, "zed");
    for (const Bytes& f : frames) r.Data(f);
    r.Log.push_back("rooms " + std::to_string(r.M().RoomCount()) + " players " +
                    std::to_string(r.M().PlayerCount()));
    // The core also closes its connection and datagram socket at the end.
    TLog core;
    // The blocking session logs no I/O, so the core's two close lines are dropped before
    // comparing.
    for (auto& line : r.Log)
        if (line != "io close" && line != "io udp close") core.push_back(line);
    EXPECT_EQ(core, before);
    EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Ended);
    EXPECT_EQ(r.M().EndReason, TEndReason::Kicked);
    EXPECT_TRUE(r.M().IsAdmin);
    EXPECT_TRUE(r.M().Channels.Contains(12));
}

// Each way a connected session ends by itself: the frames before the end are applied first, then
// the connection is closed and the end reported once with its reason.
TEST(CoreSession, EachEndSaysWhy) {
    // Applied before each end, proving frames before the end take effect first.
    const Bytes roomDeleted = Frame(proto::cmdRoomDeleted, {2}, Sid);
    struct TCase {
        const char* name;
        std::function<void(TRig&)> then;
        const char* reason;
    } cases[] = {
        {"kicked", [](TRig& r) { r.Data(Frame(proto::cmdPlayerLeft, {Own}, Sid)); }, "kicked"},
        {"the server closes", [](TRig& r) { r.C().OnTcpClosed(); }, "server closed"},
        {"the server closes inside a frame",
         [](TRig& r) {
             // Five bytes of a header, then the close: still a server close, not a lost
             // connection.
             r.Data(Bytes{0xBA, 0xB0, 0, 0, 20});
             r.C().OnTcpClosed();
         },
         "server closed"},
        {"a reset",
         [](TRig& r) {
             r.C().OnTcpFailed(ESocketError(ESocketError::Closed, "recv: Connection reset"));
         },
         "connection lost"},
        {"a corrupted stream",
         [](TRig& r) {
             // Eight bytes with a wrong magic end the session as a lost connection.
             r.Data(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
         },
         "connection lost"},
        {"a frame whose rest never comes",
         [](TRig& r) {
             // Nine bytes of a 20-byte frame; its rest gets 10 s, 9999 ms later the session still
             // stands.
             r.Data(Bytes{0xBA, 0xB0, 0, 0, 20, 0, 13, 0, 1});
             r.Run(9999);
             EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Connected);
             r.Run(1);
         },
         "connection lost"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRig r;
        r.Connect();
        r.Data(roomDeleted);
        c.then(r);
        TLog expected{"room 1 2 Side"};
        // Only being kicked adds the player event for the user, with room 1 and an empty name.
        if (std::string(c.reason) == "kicked") expected.push_back("player 1 4 1 ");
        for (auto line : {"io close", "io udp close", "status 5 Client Disconnected"})
            expected.push_back(line);
        expected.push_back(std::string("ended ") + c.reason);
        // The watch's requests on the way are not what this is about.
        std::erase_if(r.Log,
                      [](const std::string& line) { return line.rfind("io hello", 0) == 0; });
        EXPECT_EQ(r.Log, expected);
        EXPECT_FALSE(r.M().Connected);
        EXPECT_EQ(r.C().State(), ssDisconnected);
        EXPECT_EQ(r.C().NextDeadline(), -1);
        // Further input after the end must not change the log.
        r.C().OnTcpClosed();
        r.Data(roomDeleted);
        r.Run(60000);
        EXPECT_EQ(r.Log, expected) << "nothing after the end";
    }
}

// The watch: requests every 3 s while the server is quiet, the end after 15 s without a valid
// datagram of it. Any valid datagram is a sign of life; junk is not.
TEST(CoreSession, ASilentServerIsNoticed) {
    {
        TRig r;
        r.Connect();
        // Requests with counters 2 to 5 go out at 3, 6, 9 and 12 s, counter 1 having been the
        // connect's, and the end comes at 15000.
        r.Run(14999);
        EXPECT_EQ(r.Log, (TLog{"io hello 1 2", "io hello 1 3", "io hello 1 4", "io hello 1 5"}));
        r.Clear();
        r.Run(1);
        EXPECT_EQ(r.Log, (TLog{"io close", "io udp close", "status 5 Client Disconnected",
                               "ended server silent"}));
    }
    {
        TRig r;
        r.Connect();
        r.Run(10000);
        Bytes junk = VoiceDatagram(Sid, 9, 1, Bytes(144, 1));
        // One flipped bit in a valid voice datagram makes it count as invalid and not as a sign of
        // life.
        junk[40] ^= 4;
        EXPECT_EQ(r.Datagram(junk), nullptr);
        EXPECT_EQ(r.C().InvalidDatagrams(), 1u);
        // The valid datagram at 10000 restarts the 15 s: 24999 ms is still connected, 25000 is
        // silent.
        EXPECT_NE(r.Datagram(VoiceDatagram(Sid, 9, 1, Bytes(144, 1))), nullptr);
        r.Run(14999);
        EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Connected);
        r.Run(1);
        EXPECT_EQ(r.Log.back(), "ended server silent");
    }
}

TEST(CoreSession, DatagramsOfTheServer) {
    TRig r;
    r.Connect();
    // The server's own request is answered with its counter.
    EXPECT_EQ(r.Datagram(Handshake(Sid, 1, 77)), nullptr);
    EXPECT_EQ(r.Io.Datagrams.back(), Handshake(Sid, 1, 77));
    auto voice = r.Datagram(VoiceDatagram(Sid, 9, 3, Bytes(144, 0x11)));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->hPlayerId(), 9);
    EXPECT_EQ(voice->hSequence(), 3u);
    Bytes flagged = VoiceDatagram(Sid, 9, 4, Bytes(144, 0x11));
    // Byte 6 set to 1 and the CRC recomputed with its field, bytes 12 to 15, zeroed, so the
    // datagram stays valid yet is dropped uncounted.
    flagged[6] = 1;
    flagged[12] = flagged[13] = flagged[14] = flagged[15] = 0;
    const std::uint32_t crc = proto::CalcCRC(flagged.data(), flagged.size());
    proto::Put32(flagged.data() + 12, crc);
    EXPECT_EQ(r.Datagram(flagged), nullptr);
    EXPECT_EQ(r.C().InvalidDatagrams(), 0u) << "valid, and dropped";
    EXPECT_EQ(r.Datagram(VoiceDatagram(Sid, 9, 5, Bytes(100, 0x11))), nullptr);
    EXPECT_EQ(r.Datagram(VoiceDatagram(Sid + 1, 9, 6, Bytes(144, 0x11))), nullptr);
    EXPECT_EQ(r.Datagram(Bytes(1500, 0xBA)), nullptr);
    // Of the last three datagrams two count as invalid: the total goes from 0 to 2.
    EXPECT_EQ(r.C().InvalidDatagrams(), 2u);
}

TEST(CoreSession, EachRequestSendsOneFrameWhileConnected) {
    // CreateRoom's expected frame keeps only 30 of these 40 characters.
    const std::string forty(40, 'x');
    struct TCase {
        const char* name;
        std::function<void(TSessionCore&)> call;
        Bytes expected;
    } cases[] = {
        {"ChangeRoom", [](TSessionCore& s) { s.ChangeRoom(2); }, Frame(50, {2}, Sid)},
        {"RequestPlayerStats", [](TSessionCore& s) { s.RequestPlayerStats(9); },
         Frame(60, {9}, Sid)},
        {"AdminLogin", [](TSessionCore& s) { s.AdminLogin("pw"); }, Frame(100, Str30("pw"), Sid)},
        {"CreateRoom", [&](TSessionCore& s) { s.CreateRoom(forty); },
         Frame(110, Str30(std::string(30, 'x')), Sid)},
        {"DeleteRoom", [](TSessionCore& s) { s.DeleteRoom(2); }, Frame(120, {2}, Sid)},
        {"KickPlayer", [](TSessionCore& s) { s.KickPlayer(9); }, Frame(130, {9}, Sid)},
        {"ChangePassword", [](TSessionCore& s) { s.ChangePassword(""); },
         Frame(140, Str30(""), Sid)},
        {"SaveServerRooms", [](TSessionCore& s) { s.SaveServerRooms(); },
         Bytes{0xBA, 0xB0, 0x17, 0x5A, 0x08, 0x00, 0x96, 0x00}},
        {"ChangeAdminPassword", [](TSessionCore& s) { s.ChangeAdminPassword("n"); },
         Frame(160, Str30("n"), Sid)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRig r;
        // The same call before a session, during the login and after the end sends nothing; only
        // the connected call yields one frame.
        c.call(r.C());  // before any session: dropped
        r.StartConnect();
        c.call(r.C());  // during the login: dropped
        r.Data(LoginReply("S", {1}));
        r.Data(NegotiationReply(Sid, Own, Rooms, Players));
        r.Datagram(Handshake(Sid, 2, 1));
        r.Clear();
        c.call(r.C());
        ASSERT_EQ(r.Io.Tcp.size(), 1u);
        EXPECT_EQ(Hex(r.Io.Tcp[0]), Hex(c.expected));
        EXPECT_EQ(r.Log.size(), 1u) << "nothing changes locally";
        r.C().OnTcpClosed();
        r.Clear();
        c.call(r.C());  // after the end: dropped
        EXPECT_TRUE(r.Io.Tcp.empty());
    }
}

// What the server sends while the handshake runs waits and is applied once connected; a
// server that floods it meanwhile is held back.
TEST(CoreSession, FramesDuringTheHandshakeWaitForTheLogin) {
    TRig r;
    r.StartConnect();
    r.Data(LoginReply("S", {1}));
    r.Data(Cat({NegotiationReply(Sid, Own, Rooms, Players),
                Frame(proto::cmdRoomCreated, Cat({Bytes{7}, Str30("Early")}), Sid)}));
    // Enough junk to reach the hold limit; the core stops reading instead of taking more while the
    // handshake runs.
    r.Data(Bytes(TSessionCore::MaxHeldBytes, 0));  // junk that would end the session
    EXPECT_EQ(r.Log.back(), "io reading off");
    // The close arrives while frames are held, yet the session still completes the handshake
    // first.
    r.C().OnTcpClosed();
    r.Clear();
    r.Datagram(Handshake(Sid, 2, 1));
    // Once connected, reading resumes, the held room frame is applied, then the junk ends the
    // session as a lost connection.
    EXPECT_EQ(r.Log, (TLog{"io codecs", "status 3 Connected to 127.0.0.1", "io finished connected",
                           "io reading on", "room 0 7 Early", "io close", "io udp close",
                           "status 5 Client Disconnected", "ended connection lost"}));
}

// --- Leaving ---

TEST(CoreLeave, WaitsForItsOwnLeaveThenForTheClose) {
    struct TCase {
        const char* name;
        std::function<void(TRig&)> server;  // after the leave
        std::int64_t endsAfter;
    } cases[] = {
        {"the server answers and closes",
         [](TRig& r) {
             r.Run(300);
             // The late room and player 9's leave are not applied; the user's own leave is
             // answered at 300 and the close at 400 ends it.
             r.Data(Cat({Frame(proto::cmdRoomCreated, Cat({Bytes{30}, Str30("late")}), Sid),
                         Frame(proto::cmdPlayerLeft, {9}, Sid),
                         Frame(proto::cmdPlayerLeft, {Own}, Sid)}));
             r.Run(100);
             r.C().OnTcpClosed();
         },
         400},
        {"the server answers and never closes",
         [](TRig& r) {
             r.Run(300);
             r.Data(Frame(proto::cmdPlayerLeft, {Own}, Sid));
             // The answer came at 300; the wait for the close is eleven steps of 250 ms, so it
             // ends at 300 + 2750.
             r.Run(11 * 250 - 1);
             EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::CloseWait);
             r.Run(1);
         },
         300 + 11 * 250},
        {"the server never answers",
         [](TRig& r) {
             // Unanswered, the leave ends at its 20 s deadline.
             r.Run(19999);
             EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Leaving);
             r.Run(1);
         },
         20000},
        {"the server closes without answering",
         [](TRig& r) {
             r.Run(50);
             r.C().OnTcpClosed();
         },
         50},
        {"told to stop meanwhile",
         [](TRig& r) {
             r.Run(70);
             r.C().Cancel();
         },
         70},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRig r;
        r.Connect();
        const std::int64_t t0 = r.Now;
        r.C().Leave();
        // Leave sends command 51 and reports status 4 with no text.
        EXPECT_EQ(r.Log, (TLog{"io send 51", "status 4 "}));
        EXPECT_EQ(Hex(r.Io.Tcp[0]), Hex(Frame(proto::cmdLeave, {}, Sid)));
        r.Clear();
        c.server(r);
        // The watch goes on asking meanwhile.
        std::erase_if(r.Log,
                      [](const std::string& line) { return line.rfind("io hello", 0) == 0; });
        EXPECT_EQ(r.Log,
                  (TLog{"io close", "io udp close", "status 5 Client Disconnected", "ended left"}))
            << "frames during the leave are not applied";
        // The rig's clock measures how long the leave took in each case.
        EXPECT_EQ(r.Now - t0, c.endsAfter);
    }
}

// The leave of a program that has to end stays near a second whatever the server does.
TEST(CoreLeave, AQuickLeave) {
    {
        TRig r;
        r.Connect();
        // Cancel while connected changes nothing visible but makes the next leave the quick one,
        // ending at 600 ms.
        r.C().Cancel();  // told to stop while connected: the leave is the quick one
        EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Connected);
        r.C().Leave();
        r.Run(599);
        EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::Leaving);
        r.Run(1);
        EXPECT_EQ(r.Log.back(), "ended left");
    }
    {
        // Told to stop, the wait for the server's close ends as soon as the leave is answered.
        TRig r;
        r.Connect();
        r.C().Cancel();
        r.C().Leave();
        r.Run(100);
        // Told to stop, the answer at 100 ends the session at once, without waiting for the close.
        r.Data(Frame(proto::cmdPlayerLeft, {Own}, Sid));
        EXPECT_EQ(r.Log.back(), "ended left");
    }
    {
        TRig r;
        r.Connect();
        // Only the deadline is shortened here, not stopped; the answer at 100 is still followed by
        // a wait for the close, ending 500 ms later.
        r.C().SetLeaveDeadline(TSessionCore::StopLeaveMs);
        r.C().Leave();
        r.Run(100);
        r.Data(Frame(proto::cmdPlayerLeft, {Own}, Sid));
        r.Run(499);  // two pauses of 250 ms at most for the close
        EXPECT_EQ(r.C().Phase(), TSessionCore::TPhase::CloseWait);
        r.Run(1);
        EXPECT_EQ(r.Log.back(), "ended left");
    }
}

// --- Coming back ---

// After an end the core keeps what the next attempt needs: the target, and the room the user was
// in, which a reconnect goes back to (by name first: a restarted server may number rooms anew).
TEST(CoreReconnect, BackIntoTheRoom) {
    TRig r;
    r.Connect();
    // The user moves to room 2, "Side", just before the server closes.
    r.Data(Frame(proto::cmdPlayerMoved, {Own, 2}, Sid));
    r.C().OnTcpClosed();
    EXPECT_EQ(r.M().EndReason, TEndReason::ServerClosed);
    EXPECT_EQ(r.C().WasRoom(), 2);
    EXPECT_EQ(r.C().WasRoomName(), "Side");
    r.Clear();

    // Reconnect clears the end reason and the lists before starting afresh with the kept target.
    r.C().Reconnect();
    EXPECT_EQ(r.M().EndReason, TEndReason::None);
    EXPECT_EQ(r.M().RoomCount(), 0) << "the new session starts with empty lists";
    r.C().OnResolved({Loopback});
    r.C().OnTcpConnected();
    r.Data(LoginReply("Scripted", {1}));
    // The restarted server calls the room 5 now, and puts the user in the lobby.
    r.Data(NegotiationReply(Sid + 1, Own, {{1, "Lobby"}, {5, "Side"}},
                            {{Own, 1, "abc"}, {9, 5, "zed"}}));
    EXPECT_EQ(r.C().HandshakeCounter(), 1) << "the handshake numbers afresh";
    r.Datagram(Handshake(Sid + 1, 2, 1));
    // "io send 50" between the connected status and the finished report is the move back into the
    // room.
    EXPECT_EQ(r.Log,
              (TLog{"status 1 Connecting to 127.0.0.1", "io resolve 127.0.0.1:8765",
                    "io open 127.0.0.1:8765", "io send 1", "io format",
                    "status 2 negotiating compression ", "io send 2", "io udp 127.0.0.1:8766",
                    "io hello 1 1", "io codecs", "status 3 Connected to 127.0.0.1", "io send 50",
                    "io finished connected"}));
    EXPECT_EQ(Hex(r.Io.Tcp.back()), Hex(Frame(proto::cmdChangeRoom, {5}, Sid + 1)));
    // Only zed besides the user is listed, so one channel.
    EXPECT_EQ(r.M().Channels.Count(), 1);

    // The user's own connect goes nowhere in particular.
    r.C().Leave();
    r.Data(Frame(proto::cmdPlayerLeft, {Own}, Sid + 1));
    r.C().OnTcpClosed();
    r.Clear();
    // An explicit connect to the same target sends only the login and negotiation records, no room
    // change.
    r.C().Connect(r.C().Target());
    r.C().OnResolved({Loopback});
    r.C().OnTcpConnected();
    r.Data(LoginReply("Scripted", {1}));
    r.Data(NegotiationReply(Sid, Own, Rooms, Players));
    r.Datagram(Handshake(Sid, 2, 1));
    EXPECT_EQ(r.Io.Tcp.size(), 2u) << "no room change";
}

// An event handler may free the model and the core; nothing touches them afterwards.
TEST(CoreSession, FreedFromAHandler) {
    // Each way a connected session ends: kicked, server closed, silence, and a leave running to
    // its deadline.
    const std::function<void(TRig&)> ends[] = {
        [](TRig& r) { r.Data(Frame(proto::cmdPlayerLeft, {Own}, Sid)); },
        [](TRig& r) { r.C().OnTcpClosed(); },
        [](TRig& r) { r.Run(20000); },
        [](TRig& r) {
            r.C().Leave();
            r.Run(20000);
        },
    };
    for (const auto& end : ends) {
        TRig r;
        r.Connect();
        r.M().OnEnded = [&](TClient&) { r.Free(); };
        // The first of two room frames frees the rig; the second must then be left alone.
        r.M().OnRoom = [&](TRoomAction, RoomId, const std::string&) { r.Free(); };
        r.Data(Cat({Frame(proto::cmdRoomCreated, Cat({Bytes{7}, Str30("x")}), Sid),
                    Frame(proto::cmdRoomCreated, Cat({Bytes{8}, Str30("y")}), Sid)}));
        EXPECT_EQ(r.Core, nullptr);
        TRig again;
        again.Connect();
        // OnEnded frees the rig from inside the end report; the core must touch nothing after it
        // returns.
        again.M().OnEnded = [&](TClient&) { again.Free(); };
        end(again);
        EXPECT_EQ(again.Core, nullptr);
    }
}
