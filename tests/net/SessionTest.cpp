// The network session against a scripted server on 127.0.0.1: login, negotiation, the UDP
// handshake, failures, notifications, leaving, and voice in both directions.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "ScriptedServer.h"
#include "audio/CelpCodec.h"
#include "net/ServerWatch.h"
#include "support/Until.h"

using namespace orvane;
using namespace orvane::test;
using namespace std::chrono_literals;

namespace {

// The private session id the scripted server hands out in its negotiation reply. The tests expect
// the client to carry it in its leave frame and its voice datagrams, and use Sid + 1 below as a
// wrong one.
constexpr std::uint16_t Sid = 0x5A17;
// The player id the scripted server gives the client. Its record in Players puts it in room 1,
// which is where the expected OwnRoomId of 1 comes from.
constexpr PlayerId Own = 4;

const std::vector<TRoomRec> Rooms{{1, "Lobby"}, {2, "Side"}};
// Two players besides Own (9 and 11), so a connected client is expected to hold two receive
// buffers, one per other player.
const std::vector<TPlayerRec> Players{{Own, 1, "abc"}, {9, 2, "zed"}, {11, 1, "yve"}};

// Runs the server's part of a case on its own thread while the test drives the client.
struct TScript {
    // The TScript is declared after the TScriptedServer it uses, so it is destroyed first. The
    // server thread is therefore joined while the server object still exists.
    std::thread thread;
    template <class F>
    explicit TScript(F&& f) : thread(std::forward<F>(f)) {}
    // A std::thread destroyed while still joinable calls std::terminate, so the join is required.
    // Tests that join the thread themselves leave it unjoinable, and the check keeps the
    // destructor from joining a second time, which would throw.
    ~TScript() {
        if (thread.joinable()) thread.join();
    }
};

// Builds one frame of sine samples at 8000 Hz. The 1920 samples are 3840 bytes, the FrameBytes the
// session reports. Amplitudes up to 8000 stay well inside int16; at 300 Hz one period is about
// 26.7 samples.
std::vector<std::int16_t> Tone(double freq, double amplitude) {
    std::vector<std::int16_t> s(1920);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] =
            static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * freq * double(i) / 8000.0));
    return s;
}

// Makes a new encoder on each call and codes one frame into a buffer of at most CodedBytes. The
// buffer is trimmed to the byte count Code returns, which the voice test expects to be 144.
Bytes Encode(const std::vector<std::int16_t>& pcm) {
    Bytes coded(TVoiceCodec::CodedBytes);
    const std::uint32_t n =
        MakeCelpCodec(TCodeDirection::Encode)
            ->Code(reinterpret_cast<const std::uint8_t*>(pcm.data()), coded.data());
    coded.resize(n);
    return coded;
}

// The reference decoder for the mixing checks. The payload is copied into a zeroed CodedBytes
// buffer, so a short payload is padded with zeros and a long one is cut. Code returns a byte
// count, which is halved to get the number of int16 samples.
std::vector<std::int16_t> Decode(const Bytes& payload) {
    std::uint8_t coded[TVoiceCodec::CodedBytes] = {};
    std::memcpy(coded, payload.data(), std::min(payload.size(), sizeof coded));
    std::vector<std::int16_t> pcm(TVoiceCodec::FrameSamples);
    const std::uint32_t n = MakeCelpCodec(TCodeDirection::Decode)
                                ->Code(coded, reinterpret_cast<std::uint8_t*>(pcm.data()));
    pcm.resize(n / 2);
    return pcm;
}

// Guards g_trace. Trace is installed as the packet-trace callback, and the test takes the same
// lock before clearing the trace or comparing it.
std::mutex g_traceLock;
std::vector<std::string> g_trace;
void Trace(const char* reason) {
    std::lock_guard g(g_traceLock);
    g_trace.push_back(reason);
}

}  // namespace

TEST(Connect, LogsInNegotiatesAndFillsTheLists) {
    TScriptedServer server;
    Bytes login, negotiate;
    // The server side follows the client's order: login frame, login reply, negotiation frame,
    // negotiation reply, then the UDP hello. A step taken out of order would leave one side
    // waiting for a read.
    TScript script([&] {
        ASSERT_TRUE(server.Accept());
        login = server.ReadFrame();
        // Offers codes 3, 7 and 1. The client accepts only 1 (see NoCelpOnOfferLeavesStateOne),
        // and the negotiate frame checked at the end carries it.
        server.Send(LoginReply("Scripted", {3, 7, 1}));
        negotiate = server.ReadFrame();
        server.Send(NegotiationReply(Sid, Own, Rooms, Players));
        // Connect does not reach ssConnected until the UDP hello has been answered, so this must
        // happen before the client's assertions can hold.
        EXPECT_TRUE(server.AnswerHello(Sid));
        // This waits until the session is destroyed at the end of the inner block, which closes
        // the connection.
        EXPECT_TRUE(server.ClientClosed());
    });
    {
        // Scoping the owner in its own block ends the session before the captured frames are
        // checked, and lets the script thread's ClientClosed return.
        TOwner owner(server.Port());
        TTcpClient& s = *owner.Session;
        s.Connect();
        // If the state check fails, the first reported error text is printed to help with
        // diagnosis.
        ASSERT_EQ(s.State(), ssConnected) << (owner.Errors.empty() ? "" : owner.Errors[0].second);
        EXPECT_TRUE(s.Connected);
        // The status texts must match exactly, including the trailing space after "negotiating
        // compression".
        EXPECT_EQ(owner.Statuses,
                  (std::vector<std::pair<int, std::string>>{{1, "Connecting to 127.0.0.1"},
                                                            {2, "negotiating compression "},
                                                            {3, "Connected to 127.0.0.1"}}));
        EXPECT_TRUE(owner.Errors.empty());
        EXPECT_EQ(s.ServerName, "Scripted");
        EXPECT_EQ(s.PrivateSessionId(), Sid);
        EXPECT_EQ(s.OwnPlayerId, Own);
        EXPECT_EQ(s.OwnRoomId, 1);
        EXPECT_EQ(s.RoomCount(), 2);
        EXPECT_EQ(s.RoomNameById(2), "Side");
        EXPECT_EQ(s.PlayerCount(), 3);
        EXPECT_EQ(s.PlayerNameById(9), "zed");
        // 3840 bytes per frame at 8000 samples per second: 1920 int16 samples, or 240 ms of audio.
        EXPECT_EQ(s.FrameBytes, 3840);
        EXPECT_EQ(s.SampleRate, 8000);
        // A receive buffer for everyone but the user.
        EXPECT_EQ(s.VoiceBuffers().Count(), 2);
        // HeldBy returns -1 for a player who has no receive buffer.
        EXPECT_EQ(s.VoiceBuffers().HeldBy(Own), -1);
        // A second Connect on a live session only reports error -1000. The state is not touched,
        // and the session still ends once at the closing brace.
        s.Connect();
        EXPECT_EQ(owner.Errors,
                  (std::vector<std::pair<int, std::string>>{{-1000, "Already connected"}}));
    }  // destroying the connected session ends it once
    // Login: BA B0 00 00 65 00 01 00 03 'a' 'b' 'c', empty password, version 1.2.0.
    ASSERT_EQ(login.size(), 101u);
    // Byte 4 holds 0x65, which is 101, the same as the frame length checked above. In the same
    // way, the negotiate frame's 0x0A at byte 4 matches its 10 bytes. TruncatedNegotiationReply
    // writes a length at the same offset.
    EXPECT_EQ(Bytes(login.begin(), login.begin() + 12),
              (Bytes{0xBA, 0xB0, 0x00, 0x00, 0x65, 0x00, 0x01, 0x00, 0x03, 'a', 'b', 'c'}));
    EXPECT_EQ(login[39], 0);
    EXPECT_EQ(proto::GetString30(login.data() + 70), "1.2.0");
    EXPECT_EQ(negotiate, (Bytes{0xBA, 0xB0, 0x00, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x01, 0x00}));
}

TEST(Connect, DestroyingAConnectedSessionReportsTheEndOnce) {
    TScriptedServer server;
    TScript script([&] { server.Login(Sid, Own, Rooms, Players); });
    auto owner = std::make_unique<TOwner>(server.Port());
    owner->Session->Connect();
    ASSERT_EQ(owner->Session->State(), ssConnected);
    // Joining first makes sure the server's Login sequence is complete before the session is
    // freed.
    script.thread.join();
    // Free destroys the connected session. The loop below checks that this produces exactly one
    // ssDisconnected status and that it is the last one.
    owner->Free();
    int ends = 0;
    for (auto& st : owner->Statuses) ends += st.first == ssDisconnected;
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(owner->Statuses.back(), (std::pair<int, std::string>{5, "Client Disconnected"}));
}

TEST(Connect, NoCelpOnOfferLeavesStateOne) {
    TScriptedServer server;
    TScript script([&] {
        ASSERT_TRUE(server.Accept());
        server.ReadFrame();
        // No code 1 in the offer. The client gives up before sending a negotiation request, so the
        // server reads only the login frame.
        server.Send(LoginReply("S", {3, 7}));
        EXPECT_TRUE(server.ClientClosed());
    });
    TOwner owner(server.Port());
    owner.Session->Connect();
    // Unlike a server error reply, this failure leaves the state at ssConnecting, not
    // ssDisconnected.
    EXPECT_EQ(owner.Session->State(), ssConnecting);
    EXPECT_FALSE(owner.Session->Connected);
    EXPECT_EQ(owner.Errors, (std::vector<std::pair<int, std::string>>{
                                {-1001, "No suitable compression protocol could be found"}}));
    EXPECT_EQ(owner.Statuses.size(), 1u);  // no "Error Connecting" on this path
}

TEST(Connect, ServerErrorRepliesAbortTheAttempt) {
    struct Case {
        bool atNegotiation;
        std::int16_t code;
        const char* text;
    } cases[] = {
        {false, -2, "Wrong Password"},
        {false, -1, "Server is full"},
        {true, -4, "Chosen compression is not supported by server"},
        {true, -77, ""},
    };
    // Login errors are sent in place of the login reply, and negotiation errors after a valid
    // login reply offering {1}. An unknown code such as -77 is expected to report an empty text.
    for (auto& c : cases) {
        SCOPED_TRACE(c.code);
        TScriptedServer server;
        TScript script([&] {
            ASSERT_TRUE(server.Accept());
            server.ReadFrame();
            if (c.atNegotiation) {
                server.Send(LoginReply("S", {1}));
                server.ReadFrame();
            }
            server.Send(Frame(c.code));
            EXPECT_TRUE(server.ClientClosed());
        });
        TOwner owner(server.Port());
        owner.Session->Connect();
        EXPECT_EQ(owner.Session->State(), ssDisconnected);
        EXPECT_EQ(owner.Errors, (std::vector<std::pair<int, std::string>>{{c.code, c.text}}));
        EXPECT_EQ(owner.Statuses.back(), (std::pair<int, std::string>{5, "Error Connecting"}));
    }
}

TEST(Connect, SocketFailuresAreToldApart) {
    // A port where nothing listens: take a free one and let it go again.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    std::uint16_t closedPort = ntohs(a.sin_port);
    close(probe);

    // A listener whose backlog is full: the kernel drops further connection requests, so a
    // connect there times out as it would towards a host that does not answer.
    int full = socket(AF_INET, SOCK_STREAM, 0);
    // Reuses the loopback address struct. Port 0 again lets the kernel pick a new free port for
    // the full listener.
    a.sin_port = 0;
    ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(full, 0), 0);
    len = sizeof a;
    getsockname(full, reinterpret_cast<sockaddr*>(&a), &len);
    std::uint16_t fullPort = ntohs(a.sin_port);
    std::vector<int> fillers;
    // Two non-blocking connects. The first completes into the accept queue, and the second one's
    // connection request then finds the queue full.
    for (int i = 0; i < 2; ++i) {
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    // The first filler's handshake completes into the queue, which a backlog of 0 makes full.
    pollfd connected{fillers[0], POLLOUT, 0};
    // Waits up to 10 s for the first filler to become writable. Until it has connected, the queue
    // is not yet full and the timeout case would not time out.
    ASSERT_EQ(poll(&connected, 1, 10000), 1) << "the first filler did not connect";

    struct Case {
        std::string host;
        std::uint16_t port;
        int code;
        const char* text;
    } cases[] = {
        {"127.0.0.1", closedPort, -10061, "Remote host refussed connection (no server listening)"},
        {"no-such-server.invalid", 8765, -11001,
         "Unable to resolve dns name. Try entering the ip adress"},
        {"127.0.0.1", fullPort, -10060,
         "Remote host did not respond (no computer on the other end)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.host);
        TOwner owner(c.port, c.host);
        owner.Session->Connect();
        EXPECT_EQ(owner.Errors, (std::vector<std::pair<int, std::string>>{{c.code, c.text}}));
        // Socket-level failures produce only two statuses, Connecting then Error Connecting, and
        // never reach negotiation.
        EXPECT_EQ(owner.Statuses, (std::vector<std::pair<int, std::string>>{
                                      {1, "Connecting to " + c.host}, {5, "Error Connecting"}}));
    }
    for (int f : fillers) close(f);
    close(full);
}

TEST(Connect, SilentServerTimesOutTheLogin) {
    TScriptedServer server;
    TScript script([&] {
        ASSERT_TRUE(server.Accept());
        server.ReadFrame();
        // 15 s is longer than the 10 s read timeout of a connect step, so the client's close
        // arrives within this wait.
        EXPECT_TRUE(server.ClientClosed(15000));  // no reply: the client gives up and closes
    });
    TOwner owner(server.Port());
    owner.Session->Connect();
    EXPECT_EQ(owner.Session->State(), ssDisconnected);
    EXPECT_EQ(owner.Errors,
              (std::vector<std::pair<int, std::string>>{
                  {-1000, "Exception Exception:\n\rTimeout on reading from server"}}));
    EXPECT_EQ(owner.Statuses.back(), (std::pair<int, std::string>{5, "Error Connecting"}));
}

TEST(Connect, TruncatedNegotiationReplyIsAnOrdinaryFailure) {
    TScriptedServer server;
    TScript script([&] {
        ASSERT_TRUE(server.Accept());
        server.ReadFrame();
        server.Send(LoginReply("S", {1}));
        server.ReadFrame();
        // Says two rooms but carries one and a half.
        Bytes reply = NegotiationReply(Sid, Own, Rooms, {});
        reply.resize(reply.size() - 16);
        // The length field is rewritten to the shortened size, so the frame arrives complete
        // according to its header. The shortfall is found only while the client parses the body,
        // and surfaces as EReadError rather than a timeout.
        proto::Put16(reply.data() + 4, static_cast<std::uint16_t>(reply.size()));
        server.Send(reply);
        EXPECT_TRUE(server.ClientClosed());
    });
    TOwner owner(server.Port());
    owner.Session->Connect();
    EXPECT_EQ(owner.Session->State(), ssDisconnected);
    ASSERT_EQ(owner.Errors.size(), 1u);
    EXPECT_EQ(owner.Errors[0],
              (std::pair<int, std::string>{-1000, "Exception EReadError:\n\rStream read error"}));
}

TEST(Connect, OwnPlayerAloneGetsNoRoomsAndNoBuffer) {
    TScriptedServer server;
    // The own player is the only one, in room 3, and no rooms are sent. OwnRoomId comes from the
    // player record even though room 3 is not in the room list.
    TScript script([&] { server.Login(Sid, 7, {}, {{7, 3, "abc"}}); });
    TOwner owner(server.Port());
    owner.Session->Connect();
    ASSERT_EQ(owner.Session->State(), ssConnected);
    EXPECT_EQ(owner.Session->OwnRoomId, 3);
    EXPECT_EQ(owner.Session->RoomCount(), 0);
    EXPECT_EQ(owner.Session->VoiceBuffers().Count(), 0);
}

TEST(Connect, WithoutUdpReplyGivesUpAfterFourRequests) {
    TScriptedServer server;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Bytes>> hellos;
    TScript script([&] {
        ASSERT_TRUE(server.Accept());
        server.ReadFrame();
        server.Send(LoginReply("S", {1}));
        server.ReadFrame();
        server.Send(NegotiationReply(Sid, Own, Rooms, Players));
        for (int i = 0; i < 5; ++i) {
            // The first four waits allow 12 s each, enough for the roughly 3 s spacing. The fifth
            // waits 1.5 s only to confirm that no further request comes.
            Bytes d = server.ReceiveDatagram(i < 4 ? 12000 : 1500);  // and no fifth one
            if (d.empty()) break;
            hellos.push_back({std::chrono::steady_clock::now(), d});
        }
    });
    TOwner owner(server.Port());
    owner.Session->Connect();
    // Joined before the checks, so hellos is no longer being written by the server thread when it
    // is read.
    script.thread.join();
    EXPECT_EQ(owner.Session->State(), ssDisconnected);
    EXPECT_EQ(owner.Errors,
              (std::vector<std::pair<int, std::string>>{
                  {-1000, "Exception Exception:\n\rDid not recieve UDP reply from server"}}));
    EXPECT_EQ(owner.Statuses.back(), (std::pair<int, std::string>{5, "Error Connecting"}));
    ASSERT_EQ(hellos.size(), 4u);
    for (std::size_t i = 0; i < hellos.size(); ++i) {
        // Each request carries a counter that starts at 1 and goes up by one, so the fourth
        // request carries 4.
        EXPECT_EQ(hellos[i].second, Handshake(Sid, 1, static_cast<std::uint8_t>(i + 1)));
        if (i > 0) {
            EXPECT_GE(hellos[i].first - hellos[i - 1].first, 2500ms);  // about 3 s apart
        }
    }
}

// What a stop signal does to a connect that hangs: the abort descriptor turns readable and the
// attempt ends at once, whichever step it waits in, without an error for nobody to read.
TEST(Connect, AReadableAbortDescriptorEndsEachWaitAtOnce) {
    // The trailing underscores keep the enumerators from hiding the LoginReply and
    // NegotiationReply helper functions used inside the script.
    enum Step { LoginReply_, NegotiationReply_, UdpReply };
    for (Step step : {LoginReply_, NegotiationReply_, UdpReply}) {
        SCOPED_TRACE(step);
        TScriptedServer server;
        // Set once the server holds back the answer the step waits for.
        std::atomic<bool> holding{false};
        TScript script([&] {
            ASSERT_TRUE(server.Accept());
            server.ReadFrame();
            // The script goes as far as the step under test and then sends nothing more. For
            // UdpReply it stops after the negotiation reply, leaving the client's hellos
            // unanswered.
            if (step != LoginReply_) {
                server.Send(LoginReply("S", {1}));
                server.ReadFrame();
                if (step != NegotiationReply_)
                    server.Send(NegotiationReply(Sid, Own, Rooms, Players));
            }
            // The script thread then ends, but the server object lives on, so the client keeps
            // waiting on an open connection rather than seeing it close.
            holding = true;
        });
        int abort[2];
        ASSERT_EQ(pipe(abort), 0);
        // Writes one byte once the server is holding back, which makes the abort descriptor
        // readable while Connect is blocked.
        std::thread signal([&] {
            ASSERT_TRUE(orvane::test::Until([&] { return holding.load(); }));
            ASSERT_EQ(write(abort[1], "x", 1), 1);
        });
        TOwner owner(server.Port());
        // The descriptor has to be set before Connect so that every wait inside Connect includes
        // it.
        owner.Session->SetAbortFd(abort[0]);
        const auto t0 = std::chrono::steady_clock::now();
        owner.Session->Connect();
        const auto took = std::chrono::steady_clock::now() - t0;
        signal.join();
        EXPECT_LT(took, 3s) << "the step's own time-out is 10 s";
        EXPECT_EQ(owner.Session->State(), ssDisconnected);
        // An aborted attempt reports no error, only the Error Connecting status.
        EXPECT_TRUE(owner.Errors.empty());
        EXPECT_EQ(owner.Statuses.back(), (std::pair<int, std::string>{5, "Error Connecting"}));
        close(abort[0]);
        close(abort[1]);
    }
}

// A handler of Connect's reports may end the session (a nested event loop in which the user
// leaves or the program is told to stop): the end is reported, Connect carries on safely, and
// the owner frees the session once Connect has returned.
TEST(Connect, ASessionEndedWhileItsConnectRunsIsFreedByItsOwnerAfterwards) {
    TScriptedServer server;
    TScript script([&] {
        ASSERT_TRUE(server.Accept());
        server.ReadFrame();
        // An error reply to the login makes Connect call OnError. The replaced handler below ends
        // the session from inside that call.
        server.Send(Frame(-102));
    });
    TOwner owner(server.Port());
    // Keeps a raw pointer because the end report clears owner.Session while Connect is still
    // running.
    TTcpClient* session = owner.Session;
    session->OnError = [&](int code, const std::string&) {
        owner.Errors.push_back({code, ""});
        session->DoDisconnect();
    };
    session->Connect();  // carries on after the handler
    EXPECT_EQ(owner.Session, nullptr) << "the end was reported";
    EXPECT_EQ(owner.Statuses.back(), (std::pair<int, std::string>{5, "Error Connecting"}));
    // The session object is still usable after Connect returns. Only the owner frees it,
    // afterwards.
    EXPECT_EQ(session->State(), ssDisconnected);
}

// The leave of a program that has to end: about a second whatever the server does.
TEST(Session, AQuickLeaveDoesNotWaitForASilentServer) {
    enum How { ShortDeadline, AbortBefore, AbortDuring };
    for (How how : {ShortDeadline, AbortBefore, AbortDuring}) {
        SCOPED_TRACE(how);
        TScriptedServer server;
        Bytes leave;
        std::atomic<bool> leaveRead{false};
        TScript script([&] {
            server.Login(Sid, Own, Rooms, Players);
            // The server reads the leave frame and never answers, so only a deadline or the abort
            // descriptor can end Disconnect.
            leave = server.ReadFrame();  // and no answer
            leaveRead = true;
        });
        int abort[2];
        ASSERT_EQ(pipe(abort), 0);
        TOwner owner(server.Port());
        owner.Session->SetAbortFd(abort[0]);
        owner.Session->Connect();
        ASSERT_EQ(owner.Session->State(), ssConnected);
        // For AbortBefore the descriptor is already readable when Disconnect begins its wait.
        if (how == AbortBefore) {
            ASSERT_EQ(write(abort[1], "x", 1), 1);
        }
        // For ShortDeadline the leave wait is limited to StopLeaveMs, and no abort byte is
        // written.
        if (how == ShortDeadline) owner.Session->SetLeaveDeadline(TTcpClient::StopLeaveMs);
        // A stop request while an ordinary leave waits.
        std::thread signal([&] {
            if (how != AbortDuring) return;
            // Waits until the server has read the leave frame, so the abort lands while Disconnect
            // is waiting for a reply.
            ASSERT_TRUE(orvane::test::Until([&] { return leaveRead.load(); }));
            ASSERT_EQ(write(abort[1], "x", 1), 1);
        });
        const auto t0 = std::chrono::steady_clock::now();
        owner.Session->Disconnect();
        signal.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "not the 25 s of a normal leave";
        EXPECT_EQ(owner.Session, nullptr);
        // Joined before leave is compared, since the server thread writes it.
        script.thread.join();
        // In all three variants the leave frame is still sent before the session ends.
        EXPECT_EQ(leave, Frame(proto::cmdLeave, {}, Sid)) << "the server was told";
        close(abort[0]);
        close(abort[1]);
    }
}

TEST(Session, NotificationsArriveInOrder) {
    TScriptedServer server;
    TScript script([&] {
        server.Login(Sid, Own, Rooms, Players);
        Bytes five;
        // Concatenates five RoomCreated frames for rooms 20 to 24. Sending them in one write means
        // the client has to split a single read into several frames.
        for (RoomId r = 20; r < 25; ++r)
            five = Cat({five, Frame(proto::cmdRoomCreated,
                                    Cat({Bytes{r}, Str30("R" + std::to_string(r))}), Sid)});
        server.Send(five);  // one segment
        EXPECT_TRUE(server.ClientClosed());
    });
    TOwner owner(server.Port());
    owner.Session->Connect();
    ASSERT_EQ(owner.Session->State(), ssConnected);
    // The two rooms from the negotiation plus five new ones make seven. PumpUntil keeps the
    // owner's event handling running while the frames are dispatched.
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.Session->RoomCount() == 7; }));
    std::vector<std::string> expected{"room 0 20 R20", "room 0 21 R21", "room 0 22 R22",
                                      "room 0 23 R23", "room 0 24 R24"};
    EXPECT_EQ(std::vector<std::string>(owner.Log.end() - 5, owner.Log.end()), expected);
}

TEST(Session, KickedUserIsDisconnected) {
    TScriptedServer server;
    TScript script([&] {
        server.Login(Sid, Own, Rooms, Players);
        // A PlayerLeft naming the client's own id is taken as a kick. The session ends without a
        // leave of its own, as the log below shows.
        server.Send(Frame(proto::cmdPlayerLeft, {Own}, Sid));
        EXPECT_TRUE(server.ClientClosed());
    });
    TOwner owner(server.Port());
    owner.Session->Connect();
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.Session == nullptr; }));
    EXPECT_EQ(std::vector<std::string>(owner.Log.end() - 2, owner.Log.end()),
              (std::vector<std::string>{"player 1 4 1 ", "status 5 Client Disconnected"}));
}

TEST(Session, ServerClosingTheConnectionEndsTheSession) {
    TScriptedServer server;
    TScript script([&] {
        server.Login(Sid, Own, Rooms, Players);
        // The RoomDeleted for room 2 is sent before the close. The log shows it was dispatched
        // before the session ended.
        server.Send(Frame(proto::cmdRoomDeleted, {2}, Sid));
        server.CloseConnection();
    });
    TOwner owner(server.Port());
    owner.Session->Connect();
    ASSERT_TRUE(owner.PumpUntil([&] { return owner.Session == nullptr; }));
    // The frame queued before the end is handled first.
    EXPECT_EQ(std::vector<std::string>(owner.Log.end() - 2, owner.Log.end()),
              (std::vector<std::string>{"room 1 2 Side", "status 5 Client Disconnected"}));
}

TEST(Session, DisconnectWaitsForItsOwnLeave) {
    TScriptedServer server;
    Bytes leave;
    TScript script([&] {
        server.Login(Sid, Own, Rooms, Players);
        leave = server.ReadFrame();
        // After the leave, the server sends a new room, another player's departure and the
        // client's own PlayerLeft. The log below shows that none of these is dispatched.
        server.Send(
            Cat({Frame(proto::cmdRoomCreated, Cat({Bytes{30}, Str30("late")}), Sid),
                 Frame(proto::cmdPlayerLeft, {9}, Sid), Frame(proto::cmdPlayerLeft, {Own}, Sid)}));
        // The close follows after 100 ms. Either the own PlayerLeft or the close may end the wait,
        // well within the 5 s bound.
        std::this_thread::sleep_for(100ms);
        server.CloseConnection();
    });
    TOwner owner(server.Port());
    owner.Session->Connect();
    ASSERT_EQ(owner.Session->State(), ssConnected);
    auto t0 = std::chrono::steady_clock::now();
    owner.Session->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // the peer's close ended the wait
    EXPECT_EQ(owner.Session, nullptr);
    EXPECT_EQ(leave, Frame(proto::cmdLeave, {}, Sid));
    // Frames during the leave are not dispatched.
    EXPECT_EQ(std::vector<std::string>(owner.Log.end() - 2, owner.Log.end()),
              (std::vector<std::string>{"status 4 ", "status 5 Client Disconnected"}));
}

TEST(Voice, DatagramsBothWaysAndTwoSpeakersMixed) {
    TScriptedServer server;
    const Bytes low = Encode(Tone(300, 6000)), high = Encode(Tone(1100, 6000));
    // 144 coded bytes per 3840-byte frame.
    ASSERT_EQ(low.size(), 144u);
    std::vector<Bytes> received;
    std::atomic<bool> done{false};
    TScript script([&] {
        server.Login(Sid, Own, Rooms, Players);
        // The server waits for exactly the client's two outgoing datagrams before sending eight of
        // its own: sequences 1 to 4 from player 9 and from player 11.
        for (int i = 0; i < 2; ++i) received.push_back(server.ReceiveDatagram());
        for (std::uint32_t s = 1; s <= 4; ++s) {
            server.SendDatagram(VoiceDatagram(Sid, 9, s, low));
            server.SendDatagram(VoiceDatagram(Sid, 11, s, high));
        }
        while (!done) std::this_thread::sleep_for(5ms);
    });
    TOwner owner(server.Port());
    TTcpClient& s = *owner.Session;
    s.Connect();
    ASSERT_EQ(s.State(), ssConnected);
    auto tone = Tone(440, 8000);
    // The last field opens the gate: the frame is coded and sent, and SendVoice returns true.
    EXPECT_TRUE(s.SendVoice({tone.data(), 1920, 0, true}));
    EXPECT_FALSE(s.SendVoice({tone.data(), 1920, 0, false}));  // gated: nothing sent
    // Sends the pre-coded frame directly, so the server receives sequence 1 from SendVoice and
    // sequence 2 from here.
    s.SendVoiceDatagram(low.data(), low.size());
    ASSERT_TRUE(orvane::test::Until(
        [&] { return s.VoiceBuffers().HeldBy(9) == 4 && s.VoiceBuffers().HeldBy(11) == 4; }));
    done = true;
    script.thread.join();

    ASSERT_EQ(received.size(), 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        TUDPPacket p(Sid, received[i].data(), received[i].size());
        ASSERT_TRUE(IsValidPacket(p));
        // 160 bytes on the wire, which is 16 more than the 144-byte coded frame.
        EXPECT_EQ(p.Size(), 160u);
        EXPECT_EQ(p.hSequence(), i + 1);
        EXPECT_EQ(p.hPlayerId(), Own);
    }

    // Numbering from 1: two empty pulls, then both speakers in one frame.
    const std::int16_t* buf;
    int bytes;
    TPlayerSet talking;
    for (int i = 0; i < 2; ++i) {
        s.GetPlayback(buf, bytes, talking);
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(bytes, 0);
        EXPECT_TRUE(talking.Empty());
    }
    // The third pull mixes sequence 1 from both speakers into one frame of 3840 bytes.
    s.GetPlayback(buf, bytes, talking);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(bytes, 3840);
    EXPECT_EQ(talking.Count(), 2);
    EXPECT_TRUE(talking.Contains(9) && talking.Contains(11));
    auto a = Decode(low), b = Decode(high);
    ASSERT_EQ(a.size(), 1920u);
    // The expected mix is the plain sum of the two decoded frames, clamped to the int16 range. For
    // example, 5000 + 4000 gives 9000, and 30000 + 5000 would give 32767.
    for (std::size_t i = 0; i < 1920; ++i)
        ASSERT_EQ(buf[i], std::clamp(a[i] + b[i], -32768, 32767)) << "sample " << i;

    // The listener's own volumes: player 9 at 50 %, player 11 muted; both still heard as talking.
    s.SetPlayerGain(9, 0.5);
    s.SetPlayerMuted(11, true);
    s.GetPlayback(buf, bytes, talking);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(talking.Count(), 2);
    for (std::size_t i = 0; i < 1920; ++i)
        ASSERT_EQ(buf[i], static_cast<std::int16_t>(std::nearbyint(a[i] * 0.5))) << "sample " << i;
}

TEST(Voice, UntrustedDatagramsAreDropped) {
    TScriptedServer server;
    const Bytes frame(144, 0x11);
    std::atomic<bool> go{false}, done{false};
    TScript script([&] {
        server.Login(Sid, Own, Rooms, Players);
        while (!go) std::this_thread::sleep_for(1ms);  // the receive buffers exist from here
        Bytes flipped = VoiceDatagram(Sid, 9, 1, frame);
        // One flipped bit. The CRC check catches it, which gives the first trace line.
        flipped[40] ^= 0x04;
        server.SendDatagram(flipped);
        // A well-formed datagram with Sid + 1 is dropped for its session id, which gives the
        // second trace line.
        server.SendDatagram(VoiceDatagram(Sid + 1, 9, 2, frame));
        // 1500 bytes is counted under Oversize and produces no trace line.
        server.SendDatagram(Bytes(1500, 0xBA));
        // A well-formed datagram, but from another host.
        int other = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        EXPECT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        server.SendDatagramFrom(other, VoiceDatagram(Sid, 9, 3, frame));
        close(other);
        // The marker, sequence 4, is the only datagram that should reach player 9's buffer.
        server.SendDatagram(VoiceDatagram(Sid, 9, 4, frame));  // the marker
        while (!done) std::this_thread::sleep_for(5ms);
    });
    {
        std::lock_guard g(g_traceLock);
        g_trace.clear();
    }
    // Installed before Connect so that every drop is traced.
    SetPacketTrace(&Trace);
    TOwner owner(server.Port());
    owner.Session->Connect();
    // Releases the script only once Connect has returned, that is, after the receive buffers
    // exist.
    go = true;
    ASSERT_EQ(owner.Session->State(), ssConnected);
    // Datagrams are handled in arrival order, so once the marker is in, the others were seen.
    EXPECT_TRUE(orvane::test::Until([&] { return owner.Session->VoiceBuffers().HeldBy(9) >= 1; }));
    done = true;
    script.thread.join();
    SetPacketTrace(nullptr);
    std::lock_guard g(g_traceLock);
    EXPECT_EQ(owner.Session->VoiceBuffers().HeldBy(9), 1);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"packet with invalid CRC",
                                                 "packet with wrong hPrivateSessionId"}));
    // Each dropped, and counted by why.
    const TDroppedDatagrams dropped = owner.Session->DatagramReader().Dropped();
    // Invalid counts two drops, the bad CRC and the wrong session id. The oversize and
    // foreign-host datagrams each have their own counter.
    EXPECT_EQ(dropped.Invalid, 2u);
    EXPECT_EQ(dropped.Oversize, 1u);
    EXPECT_EQ(dropped.Stranger, 1u);
}

// --- Why a session ended ---

TEST(SessionEnd, EachEndSaysWhy) {
    enum class Then { Kick, Close, Leave };
    const struct {
        const char* what;
        Then then;
        TEndReason expect;
    } cases[] = {
        {"kicked", Then::Kick, TEndReason::Kicked},
        {"the server closes", Then::Close, TEndReason::ServerClosed},
        {"the own leave", Then::Leave, TEndReason::Left},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TScriptedServer server;
        TScript script([&] {
            server.Login(Sid, Own, Rooms, Players);
            if (c.then == Then::Kick) server.Send(Frame(proto::cmdPlayerLeft, {Own}, Sid));
            if (c.then == Then::Close) server.CloseConnection();
            // For the own leave, the server reads the leave frame, confirms it with the client's
            // own PlayerLeft, and closes.
            if (c.then == Then::Leave) {
                server.ReadFrame();
                server.Send(Frame(proto::cmdPlayerLeft, {Own}, Sid));
                server.CloseConnection();
            }
        });
        TOwner owner(server.Port());
        TEndReason reason = TEndReason::None;
        // Replaces the owner's end handler. Clearing owner.Session marks the end for PumpUntil,
        // and EndReason is read while the session is handed over in the callback.
        owner.Session->OnEnded = [&](TClient& s) {
            reason = s.EndReason;
            owner.Session = nullptr;
        };
        owner.Session->Connect();
        ASSERT_EQ(owner.Session->State(), ssConnected);
        // A live session reports no end reason yet.
        EXPECT_EQ(owner.Session->EndReason, TEndReason::None);
        if (c.then == Then::Leave) owner.Session->Disconnect();
        ASSERT_TRUE(owner.PumpUntil([&] { return owner.Session == nullptr; }));
        EXPECT_EQ(reason, c.expect);
    }
}

// A server that stops answering is noticed however busy its host is otherwise: whatever comes
// from another port there (forged replies to every request number, requests, voice) is no sign
// of the server's life.
TEST(SessionEnd, AServerThatStopsAnsweringIsNoticedByTheSessionsOwnRequests) {
    for (const bool forged : {false, true}) {
        SCOPED_TRACE(forged ? "a stranger on the server's host answers for it" : "silence");
        TScriptedServer server;
        std::atomic<int> requests{0};
        std::atomic<bool> over{false};
        TScript script([&] {
            server.Login(Sid, Own, Rooms, Players);
            int other = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            std::uint32_t seq = 0;
            // Alive at the TCP level (the system still acknowledges), silent otherwise: the
            // requests that come are counted and left unanswered.
            while (!over) {
                Bytes d = server.ReceiveDatagram(200);
                // Counts the session's 12-byte requests, those whose byte 6 is 1. None is answered
                // from the server's own port.
                if (d.size() == 12 && d[6] == 1) ++requests;
                if (!forged) continue;
                // All the forged traffic comes from another port on the same host: replies
                // carrying every counter from 1 to 200, a request and voice. The test expects none
                // of it to reset the silence watch.
                for (int counter = 1; counter <= 200; ++counter)
                    server.SendDatagramFrom(other, Handshake(Sid, 2, std::uint8_t(counter)));
                server.SendDatagramFrom(other, Handshake(Sid, 1, 7));
                server.SendDatagramFrom(other, VoiceDatagram(Sid, 9, ++seq, Bytes(144, 0x11)));
            }
            close(other);
        });
        // Declared after the script and before the owner, so it is destroyed before the script
        // thread is joined. If an ASSERT returns early, the loop still stops and the join does not
        // hang.
        struct TStop {
            std::atomic<bool>& over;
            ~TStop() { over = true; }
        } stop{over};
        TOwner owner(server.Port());
        TEndReason reason = TEndReason::None;
        owner.Session->OnEnded = [&](TClient& s) {
            reason = s.EndReason;
            owner.Session = nullptr;
        };
        owner.Session->Connect();
        ASSERT_EQ(owner.Session->State(), ssConnected);
        // Allows SilentAfterMs plus a 10 s margin for the watch to notice and end the session.
        ASSERT_TRUE(owner.PumpUntil([&] { return owner.Session == nullptr; },
                                    static_cast<int>(TServerWatch::SilentAfterMs) + 10000));
        EXPECT_EQ(reason, TEndReason::ServerSilent);
        over = true;
        script.thread.join();
        // At least three requests arrived while the server stayed silent, so the end came from the
        // session's own unanswered requests.
        EXPECT_GE(requests.load(), 3);
    }
}
