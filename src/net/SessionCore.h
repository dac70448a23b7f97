#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "net/MemBuffer.h"
#include "net/ServerWatch.h"
#include "net/Socket.h"
#include "net/UDPPacket.h"
#include "session/Client.h"

namespace orvane {

// Where a session goes: the connect dialog's values.
struct TSessionTarget {
    std::string Host;
    std::uint16_t Port = 0;
    std::string Name;
    std::string Password;
};

// What the session core needs from its surroundings: name look-up, one TCP connection, one UDP
// socket, and the voice side's two steps of a login. A driver implements it with real sockets on
// its own loop; tests and fuzzers implement it in memory. No call answers from inside itself:
// every outcome comes back later as one of the core's events.
class TSessionIo {
  public:
    virtual ~TSessionIo() = default;
    // Looks host up; answered by OnResolved or OnResolveFailed.
    virtual void Resolve(const std::string& host, std::uint16_t port) = 0;
    // Starts a TCP connect; answered by OnTcpConnected or OnTcpFailed.
    virtual void OpenTcp(const TSocketAddress& address) = 0;
    // Queues bytes on the TCP connection, in order.
    virtual void SendTcp(const std::uint8_t* data, std::size_t size) = 0;
    // Drops the TCP connection or the connect under way; nothing more is reported of it.
    virtual void CloseTcp() = 0;
    // Stops or resumes reading TCP, so the kernel holds the server back while the core keeps
    // what it cannot use yet.
    virtual void SetReading(bool reading) { (void)reading; }
    // Binds a UDP socket to a free local port that talks to server alone (datagrams from
    // anywhere else are dropped by the driver). Raises ESocketError when it cannot.
    virtual void OpenUdp(const TSocketAddress& server) = 0;
    // Sends one datagram to the server. Raises ESocketError on failure.
    virtual void SendDatagram(const std::uint8_t* data, std::size_t size) = 0;
    virtual void CloseUdp() = 0;
    // The server agreed on CELP: the voice format fields of the session are set; the voice
    // side makes its mixer.
    virtual void VoiceFormatAgreed() {}
    // Opens the encoder, then the decoder, unless they exist. May raise: the attempt then fails
    // with the exception's text.
    virtual void OpenCodecs() {}
    // An attempt is over (where a blocking connect would return): connected or not.
    virtual void ConnectFinished(bool connected) { (void)connected; }
    // A received frame the session could not apply (a read or bookkeeping error). The session
    // carries on with the next frame; the owner shows the error.
    virtual void FrameFailed(std::exception_ptr error) { (void)error; }
};

// The networked session as a state machine: fed the user's commands, the look-up's answer, the
// TCP connection's outcome, the bytes and datagrams that arrive, and the time (Tick); it answers
// through TSessionIo with what to look up, open, send and close, and through the session model
// (a TClient) with the events, texts and lists the owner sees. It keeps no clock, opens no
// socket, starts no thread and never waits: every wait is a state with a deadline that a later
// Tick ends. Times are milliseconds on the driver's steady clock; events take the time of the
// last Tick, so a driver ticks before it hands over what woke it.
//
// The model: the core fills its lists and fields and raises its events. Its DoDisconnect
// override must end here (EndSession), so that a kick or the destruction of a connected model
// ends the connection too. Model and core are freed together; an event handler may free them
// (every operation stops once the core is gone).
//
// States (Phase) and their deadlines:
//   Idle          no session: never started, or the last attempt failed.
//   Resolving     the host is looked up. No deadline (the system's look-up has its own).
//   Connecting    TCP connect to each address in turn: ConnectTimeoutMs from the answer for
//                 all of them together; a timed-out, unreachable or refused last address fails.
//   LoginWait     login sent: the reply's header within LoginTimeoutMs, then its body within
//                 BodyTimeoutMs. State 1.
//   NegotiateWait negotiation request sent: the same two deadlines. State 2.
//   Handshake     UDP handshake: requests at 0, 3, 6 and 9 s (every HandshakeResendEvery steps
//                 of HandshakeStepMs); the reply counts when it answers the latest request
//                 before step 99 ends (9.9 s); without one the attempt fails at 10 s. TCP is
//                 not read meanwhile; what arrives waits (reading stops beyond MaxHeldBytes).
//   Connected     frames are dispatched as they complete (a body within BodyTimeoutMs of its
//                 header); the server watch (TServerWatch) sends its requests and ends the
//                 session after SilentAfterMs without a valid datagram. State 3.
//   Leaving       the leave is sent; frames are read but not dispatched until the own
//                 PlayerLeft; at most the leave deadline (LeaveDeadlineMs, StopLeaveMs when
//                 told to stop first). State 4.
//   CloseWait     the own PlayerLeft came: up to min(11, leave deadline / 250) pauses of
//                 LeaveStepMs for the server to close. State 5 without an event.
//   Ended         the session ended (EndReason says why); OnStatus 5 and OnEnded were raised.
// A new Connect or Reconnect starts over from Idle or Ended.
class TSessionCore {
  public:
    static constexpr int ConnectTimeoutMs = TTcpConnection::ConnectTimeoutMs;
    static constexpr int LoginTimeoutMs = 10000;
    static constexpr int BodyTimeoutMs = 10000;
    static constexpr int HandshakeSteps = 100;
    static constexpr int HandshakeStepMs = 100;
    static constexpr int HandshakeResendEvery = 30;
    static constexpr int LeaveDeadlineMs = 20000;
    static constexpr int StopLeaveMs = 600;
    static constexpr int LeaveStepMs = 250;
    static constexpr int CloseWaitSteps = 11;
    static constexpr std::size_t MaxHeldBytes = 1024 * 1024;

    enum class TPhase {
        Idle,
        Resolving,
        Connecting,
        LoginWait,
        NegotiateWait,
        Handshake,
        Connected,
        Leaving,
        CloseWait,
        Ended
    };

    TSessionCore(TClient& model, TSessionIo& io);
    ~TSessionCore();
    TSessionCore(const TSessionCore&) = delete;
    TSessionCore& operator=(const TSessionCore&) = delete;

    // --- The user's commands ---
    // Starts an attempt. While connected or while an attempt runs: "Already connected".
    void Connect(const TSessionTarget& target);
    // Connect to the last target again; once connected, back into the room the user was in
    // when the last session ended (RoomToRejoin).
    void Reconnect();
    // Leaves a connected session; during an attempt it is Cancel.
    void Leave();
    // Cuts the attempt or the leave short, as a stop request does: an attempt ends without an
    // error report; a leave ends at once, or (when none runs yet) the next one is quick.
    void Cancel();
    // How long Leave waits for the server's leave notice; LeaveDeadlineMs for each attempt.
    void SetLeaveDeadline(int ms) { leaveDeadlineMs_ = ms; }
    void ChangeRoom(RoomId room);
    void CreateRoom(const std::string& name);
    void DeleteRoom(RoomId room);
    void KickPlayer(PlayerId player);
    void AdminLogin(const std::string& password);
    void ChangePassword(const std::string& password);
    void ChangeAdminPassword(const std::string& password);
    void RequestPlayerStats(PlayerId player);
    void SaveServerRooms();

    // --- What the driver saw ---
    void OnResolved(const std::vector<TSocketAddress>& addresses);
    void OnResolveFailed(const ESocketError& error);
    void OnTcpConnected();
    // The connect failed, or the connection broke (a reset, a time-out): not an orderly end.
    void OnTcpFailed(const ESocketError& error);
    // The server ended the stream in order.
    void OnTcpClosed();
    // Bytes of the stream, cut anywhere.
    void OnTcpData(const std::uint8_t* data, std::size_t size);
    // One datagram from the server's address and UDP port. Returns it when it is voice for the
    // receive buffers; handshakes are answered here, junk is dropped and counted.
    TUDPPacketPtr OnDatagram(const std::uint8_t* data, std::size_t size);
    // The time is now; ends whatever wait is over.
    void Tick(std::int64_t now);
    // When the core next needs a Tick; -1 when only an event can move it.
    std::int64_t NextDeadline() const;

    // The model's DoDisconnect: ends the session (closes the connection, state 5, then the
    // model's own OnStatus 5 "Client Disconnected" and OnEnded).
    void EndSession();
    // Acts on one received frame of a connected session. Raises on a frame it cannot apply.
    void Dispatch(TMemBuffer& frame);
    // Test and tool seam: connected as a login would leave it, without login or UDP traffic.
    void AttachConnected(std::uint16_t sessionId, PlayerId ownPlayer);

    // --- What the session is ---
    TPhase Phase() const { return phase_; }
    // The session state (TSessionState) last reported through OnStatus, or set silently.
    int State() const { return state_; }
    std::uint16_t PrivateSessionId() const { return sessionId_; }
    std::uint8_t HandshakeCounter() const { return counter_; }
    const TSessionTarget& Target() const { return target_; }
    // The room the user was in when the last session ended, by id and by name.
    RoomId WasRoom() const { return wasRoom_; }
    const std::string& WasRoomName() const { return wasRoomName_; }
    // Datagrams of the server dropped as invalid.
    std::uint64_t InvalidDatagrams() const { return invalid_; }

    static std::string VersionText();

  private:
    // The failure of an attempt that has already been reported.
    struct EAbort {};
    enum class TEnd { None, Closed, Failed };
    enum class TCut { Frame, Incomplete };

    bool Attempting() const;
    void SetState(int state, const std::string& text);
    void ReportClientError(int code);
    void StartAttempt(const TSessionTarget& target, bool rejoin);
    void ResetModel();
    void TryNextAddress();
    // Ends the attempt with the error, reported as a blocking connect reports it.
    void Abandon(std::exception_ptr error);
    void FinishAttempt(bool connected);
    void HandleLoginReply(TMemBuffer& reply);
    void HandleNegotiationReply(TMemBuffer& reply);
    void StartHandshake();
    void SendHello();
    void HandshakeSucceeded();
    void OwnLeaveSeen();
    void EndWith(TEndReason reason);
    void SendFrame(std::int16_t command, const void* payload, std::size_t size);
    void SendText(std::int16_t command, const std::string& text);
    // Cuts the next frame out of the input as the frame reader does; raises on a bad header.
    TCut CutFrame(TFrame& frame);
    // Handles what the input and the connection's end allow in the current phase.
    void Pump();
    void PumpConnected(TFrame& frame);
    std::exception_ptr EndError() const;

    TClient& model_;
    TSessionIo& io_;
    std::shared_ptr<bool> alive_;
    TPhase phase_ = TPhase::Idle;
    int state_ = ssNone;
    std::int64_t now_ = 0;
    TSessionTarget target_;
    bool rejoin_ = false;
    RoomId wasRoom_ = 0;
    std::string wasRoomName_;
    bool aborted_ = false;
    int leaveDeadlineMs_ = LeaveDeadlineMs;

    std::vector<TSocketAddress> addresses_;
    std::size_t nextAddress_ = 0;
    TSocketAddress peer_;
    int lastConnectCode_ = 0;
    std::string lastConnectText_;
    std::int64_t connectDeadline_ = 0;

    bool tcpOpen_ = false;
    std::vector<std::uint8_t> input_;
    std::size_t inputPos_ = 0;
    bool readingPaused_ = false;
    TEnd end_ = TEnd::None;
    int endCode_ = 0;
    std::string endText_;
    std::int64_t headerDeadline_ = -1;  // LoginWait, NegotiateWait
    std::int64_t bodyDeadline_ = -1;    // a header is complete, its body is not

    bool udpOpen_ = false;
    std::uint16_t sessionId_ = 0;
    std::uint8_t counter_ = 0;
    std::int64_t handshakeStart_ = 0;
    int hellosSent_ = 0;
    TServerWatch watch_;
    std::uint64_t invalid_ = 0;

    std::int64_t leaveDeadline_ = 0;
    std::int64_t closeDeadline_ = 0;
};

}  // namespace orvane
