/*
 * Drives one client session as a state machine over TPhase. An attempt resolves the host, tries
 * each address in turn, logs in and negotiates over TCP, then runs a UDP handshake; after that
 * come the connected session, a leave and a wait for the server to close. The class performs no
 * I/O and reads no clock: it asks io_ to resolve, open, send and close, and the owner feeds
 * results back through the On... callbacks and the time through Tick, sleeping until NextDeadline.
 * Results land in model_, whose handlers may destroy the session, so methods copy alive_ before
 * calling out and stop when it reads false.
 */
#include "net/SessionCore.h"

#include <algorithm>
#include <cstring>

#include "Version.h"
#include "net/Protocol.h"
#include "net/Records.h"
#include "session/Reconnect.h"
#include "util/Errors.h"

namespace orvane {

namespace {

std::string ExceptionText(const char* className, const char* message) {
    return std::string("Exception ") + className + ":\n\r" + message;
}

}  // namespace

TSessionCore::TSessionCore(TClient& model, TSessionIo& io)
    : model_(model), io_(io), alive_(std::make_shared<bool>(true)) {}

// Flips the shared flag, so a method still on the stack below a model callback that freed this
// object sees false and returns without touching members.
TSessionCore::~TSessionCore() { *alive_ = false; }

std::string TSessionCore::VersionText() {
    return std::to_string(ORVANE_VERSION_MAJOR) + "." + std::to_string(ORVANE_VERSION_MINOR) + "." +
           std::to_string(ORVANE_VERSION_PATCH);
}

// The phases of an attempt that has not yet reached Connected.
bool TSessionCore::Attempting() const {
    return phase_ == TPhase::Resolving || phase_ == TPhase::Connecting ||
           phase_ == TPhase::LoginWait || phase_ == TPhase::NegotiateWait ||
           phase_ == TPhase::Handshake;
}

void TSessionCore::SetState(int state, const std::string& text) {
    // The state is stored before the model hears of it; callers check alive_ afterwards because
    // the handler may end the session.
    state_ = state;
    model_.ReportStatus(state, text);
}

void TSessionCore::ReportClientError(int code) {
    model_.ReportError(code, std::string(errors::ClientErrorText(code)));
}

// --- Commands ---

void TSessionCore::Connect(const TSessionTarget& target) {
    // A fresh connect forgets the room that the last session's end remembered.
    wasRoom_ = 0;
    wasRoomName_.clear();
    StartAttempt(target, false);
}

// Reuses the last target; rejoin makes FinishAttempt send the user back to the room held before
// the end.
void TSessionCore::Reconnect() { StartAttempt(target_, true); }

void TSessionCore::ResetModel() {
    // What a fresh session starts with; the user's own settings (volumes, gate) stay.
    model_.CloseVoiceChannels();
    model_.Rooms.clear();
    model_.Players.clear();
    model_.IsAdmin = false;
    model_.EndReason = TEndReason::None;
    model_.OwnPlayerId = 0;
    model_.OwnRoomId = 0;
    model_.ServerName.clear();
}

void TSessionCore::StartAttempt(const TSessionTarget& target, bool rejoin) {
    // Only one attempt or session runs at a time; a second request is reported as a client failure
    // and changes nothing.
    if (model_.Connected || Attempting()) {
        ReportClientError(errors::ClientFailure);
        return;
    }
    // Only an earlier session or attempt leaves anything in the model to clear.
    if (phase_ != TPhase::Idle || state_ != ssNone) ResetModel();
    target_ = target;
    rejoin_ = rejoin;
    aborted_ = false;
    leaveDeadlineMs_ = LeaveDeadlineMs;
    addresses_.clear();
    nextAddress_ = 0;
    lastConnectCode_ = 0;
    input_.clear();
    inputPos_ = 0;
    readingPaused_ = false;
    end_ = TEnd::None;
    headerDeadline_ = bodyDeadline_ = -1;
    sessionId_ = 0;
    counter_ = 0;
    hellosSent_ = 0;
    watch_ = TServerWatch();
    phase_ = TPhase::Resolving;
    // SetState hands control to the model, which may destroy the session or start something else,
    // so both the flag and the phase are checked before resolving.
    auto alive = alive_;
    SetState(ssConnecting, "Connecting to " + target_.Host);
    if (!*alive || phase_ != TPhase::Resolving) return;
    io_.Resolve(target_.Host, target_.Port);
}

void TSessionCore::Leave() {
    // During an attempt a leave acts as a cancel, since there is no session yet to leave.
    if (Attempting()) {
        Cancel();
        return;
    }
    if (phase_ != TPhase::Connected) return;
    model_.EndReason = TEndReason::Left;
    SendFrame(proto::cmdLeave, nullptr, 0);
    // Told to stop: leave quickly.
    if (aborted_) leaveDeadlineMs_ = std::min(leaveDeadlineMs_, StopLeaveMs);
    phase_ = TPhase::Leaving;
    // The leave ends by this time unless the server's answer comes first.
    leaveDeadline_ = now_ + leaveDeadlineMs_;
    auto alive = alive_;
    SetState(ssDisconnecting, "");
    if (!*alive) return;
    // The server's answer may already be buffered.
    Pump();
}

void TSessionCore::Cancel() {
    aborted_ = true;
    switch (phase_) {
        case TPhase::Resolving:
        case TPhase::Connecting:
        case TPhase::LoginWait:
        case TPhase::NegotiateWait:
        case TPhase::Handshake:
            // Aborted is the one code for which Abandon reports no error.
            Abandon(std::make_exception_ptr(ESocketError(ESocketError::Aborted, "Stopped")));
            break;
        case TPhase::Leaving:
            // A leave begun before the stop still has its long deadline and is cut off at once. A
            // leave begun after it has already been shortened to StopLeaveMs by Leave and runs its
            // course.
            if (leaveDeadlineMs_ > StopLeaveMs) model_.DoDisconnect();
            break;
        case TPhase::CloseWait:
            model_.DoDisconnect();
            break;
        default:
            break;
    }
}

// --- Requests ---

void TSessionCore::SendFrame(std::int16_t command, const void* payload, std::size_t size) {
    // Requests travel only on the connection of a session that is logged in; before that and
    // after its end they are dropped.
    if (phase_ != TPhase::Connected && phase_ != TPhase::Leaving && phase_ != TPhase::CloseWait)
        return;
    std::uint8_t record[proto::HeaderSize + proto::String30Size];
    // The payload is capped at one string field, so a frame is at most 8 + 31 = 39 bytes.
    size = std::min(size, proto::String30Size);
    proto::PutFrameHeader(record, sessionId_, proto::HeaderSize + size, command);
    if (size) std::memcpy(record + proto::HeaderSize, payload, size);
    io_.SendTcp(record, proto::HeaderSize + size);
}

void TSessionCore::SendText(std::int16_t command, const std::string& text) {
    std::uint8_t field[proto::String30Size];
    proto::PutString30(field, text);
    SendFrame(command, field, sizeof field);
}

void TSessionCore::ChangeRoom(RoomId room) { SendFrame(proto::cmdChangeRoom, &room, 1); }
void TSessionCore::CreateRoom(const std::string& name) { SendText(proto::cmdCreateRoom, name); }
void TSessionCore::DeleteRoom(RoomId room) { SendFrame(proto::cmdDeleteRoom, &room, 1); }
void TSessionCore::KickPlayer(PlayerId player) { SendFrame(proto::cmdKickPlayer, &player, 1); }
void TSessionCore::AdminLogin(const std::string& password) {
    SendText(proto::cmdAdminLogin, password);
}
void TSessionCore::ChangePassword(const std::string& password) {
    SendText(proto::cmdChangePassword, password);
}
void TSessionCore::ChangeAdminPassword(const std::string& password) {
    SendText(proto::cmdChangeAdminPassword, password);
}
void TSessionCore::RequestPlayerStats(PlayerId player) {
    SendFrame(proto::cmdPlayerStats, &player, 1);
}
void TSessionCore::SaveServerRooms() { SendFrame(proto::cmdSaveRooms, nullptr, 0); }

// --- Connecting ---

void TSessionCore::OnResolved(const std::vector<TSocketAddress>& addresses) {
    // A result that arrives after a cancel or a new attempt is ignored.
    if (phase_ != TPhase::Resolving) return;
    addresses_ = addresses;
    nextAddress_ = 0;
    // Without any address the attempt fails as one that reached nothing.
    lastConnectCode_ = ESocketError::TimedOut;
    // One deadline covers the whole list of addresses, not each address in turn.
    connectDeadline_ = now_ + ConnectTimeoutMs;
    phase_ = TPhase::Connecting;
    TryNextAddress();
}

void TSessionCore::OnResolveFailed(const ESocketError& error) {
    if (phase_ != TPhase::Resolving) return;
    Abandon(std::make_exception_ptr(error));
}

void TSessionCore::TryNextAddress() {
    if (nextAddress_ >= addresses_.size()) {
        // The error of the last address is the one reported; any kind of time-out or
        // unreachable host reads as a host that did not answer.
        if (lastConnectCode_ == ESocketError::TimedOut)
            Abandon(std::make_exception_ptr(
                ESocketError(ESocketError::TimedOut, "Connect to " + target_.Host + " timed out")));
        else
            Abandon(std::make_exception_ptr(ESocketError(lastConnectCode_, lastConnectText_)));
        return;
    }
    // The chosen address is kept; the UDP handshake later goes to the same host.
    peer_ = addresses_[nextAddress_++];
    // Set before opening, so a failure or cancel while the connect is under way still makes
    // Abandon close it.
    tcpOpen_ = true;
    io_.OpenTcp(peer_);
}

void TSessionCore::OnTcpConnected() {
    if (phase_ != TPhase::Connecting) return;
    phase_ = TPhase::LoginWait;
    // The login reply must begin within LoginTimeoutMs; Tick enforces this until a body deadline
    // takes over.
    headerDeadline_ = now_ + LoginTimeoutMs;
    auto login = proto::BuildLoginRequest({target_.Name, target_.Password, VersionText()});
    io_.SendTcp(login.data(), login.size());
}

void TSessionCore::OnTcpFailed(const ESocketError& error) {
    if (phase_ == TPhase::Connecting) {
        tcpOpen_ = false;
        // The last failure's code and text are kept for the report in case every address fails.
        lastConnectCode_ = error.Code();
        lastConnectText_ = error.what();
        TryNextAddress();
        return;
    }
    // After the connect only the first end counts, and Pump applies the whole frames already
    // buffered before acting on it.
    if (!tcpOpen_ || end_ != TEnd::None) return;
    end_ = TEnd::Failed;
    endCode_ = error.Code();
    endText_ = error.what();
    Pump();
}

void TSessionCore::OnTcpClosed() {
    if (phase_ == TPhase::Connecting) {
        // A close before the connect completes counts as one more failed address.
        OnTcpFailed(ESocketError(ESocketError::Closed, "Connection closed"));
        return;
    }
    if (!tcpOpen_ || end_ != TEnd::None) return;
    end_ = TEnd::Closed;
    Pump();
}

std::exception_ptr TSessionCore::EndError() const {
    if (end_ == TEnd::Closed)
        return std::make_exception_ptr(ESocketError(ESocketError::Closed, "Connection closed"));
    return std::make_exception_ptr(ESocketError(endCode_, endText_));
}

void TSessionCore::Abandon(std::exception_ptr error) {
    auto alive = alive_;
    // A failure after the connection was opened (or while it opens) closes it first.
    if (tcpOpen_) io_.CloseTcp();
    tcpOpen_ = false;
    if (udpOpen_) io_.CloseUdp();
    udpOpen_ = false;
    // Idle lets StartAttempt accept the next attempt.
    phase_ = TPhase::Idle;
    try {
        // Rethrown only to dispatch on the error's type. EAbort means the caller has already
        // reported.
        std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (const ESocketError& e) {
        switch (e.Code()) {
            case ESocketError::Aborted:
                // The program is ending: nobody is there to read an error.
                break;
            case ESocketError::TimedOut:
                // Time-out, refusal and unknown host map to fixed client error texts; any other
                // error is shown with its class name through ExceptionText.
                ReportClientError(errors::HostSilent);
                break;
            case ESocketError::Refused:
                ReportClientError(errors::ConnectionRefused);
                break;
            case ESocketError::HostNotFound:
                ReportClientError(errors::HostNotFound);
                break;
            default:
                model_.ReportError(errors::ClientFailure, ExceptionText(e.ClassName(), e.what()));
                break;
        }
        if (!*alive) return;
        SetState(ssDisconnected, proto::TextErrorConnecting);
    } catch (const EOrvaneError& e) {
        model_.ReportError(errors::ClientFailure, ExceptionText(e.ClassName(), e.what()));
        if (!*alive) return;
        SetState(ssDisconnected, proto::TextErrorConnecting);
    } catch (const std::exception& e) {
        model_.ReportError(errors::ClientFailure, ExceptionText("Exception", e.what()));
        if (!*alive) return;
        SetState(ssDisconnected, proto::TextErrorConnecting);
    }
    if (!*alive) return;
    // An abandoned attempt still ends through FinishAttempt, so the owner hears
    // ConnectFinished(false) unless the session was freed.
    FinishAttempt(false);
}

void TSessionCore::FinishAttempt(bool connected) {
    auto alive = alive_;
    // Every attempt ends with a receive buffer for each listed player but the user, even one
    // that failed after the negotiation reply.
    model_.OpenVoiceChannels();
    if (!*alive) return;
    // phase_ is already Connected here, so SendFrame passes the room change on; a room of 0 means
    // there is nowhere to return to.
    if (connected && rejoin_) {
        const RoomId room = RoomToRejoin(model_, wasRoom_, wasRoomName_);
        if (room != 0) ChangeRoom(room);
    }
    io_.ConnectFinished(connected);
}

void TSessionCore::HandleLoginReply(TMemBuffer& reply) {
    auto alive = alive_;
    const std::int16_t code = reply.CheckHeader().hCommand;
    // Any other command in the reply is the server's error code. It is reported with its text
    // before the attempt is dropped.
    if (code != proto::cmdLogin) {
        model_.ReportError(code, std::string(errors::ServerErrorText(code)));
        if (!*alive) return;
        SetState(ssDisconnected, proto::TextErrorConnecting);
        if (!*alive) return;
        Abandon(std::make_exception_ptr(EAbort{}));
        return;
    }
    proto::TLoginReply login;
    try {
        login = proto::ParseLoginReply(reply);
    } catch (...) {
        Abandon(std::current_exception());
        return;
    }
    model_.ServerName = login.ServerName;
    // Only CELP is used, so a server that does not offer it ends the attempt.
    if (std::find(login.Codecs.begin(), login.Codecs.end(), proto::CodecCelp) ==
        login.Codecs.end()) {
        ReportClientError(errors::NoCommonCodec);
        if (!*alive) return;
        Abandon(std::make_exception_ptr(EAbort{}));
        return;
    }
    // The voice format is fixed: 240 ms of 16-bit samples at 8000 Hz is 1920 samples, or 3840
    // bytes per frame.
    model_.BitsPerSample = 16;
    model_.SampleRate = 8000;
    model_.FrameBytes = 3840;
    io_.VoiceFormatAgreed();
    phase_ = TPhase::NegotiateWait;
    // The negotiation answer gets a deadline of its own.
    headerDeadline_ = now_ + LoginTimeoutMs;
    SetState(ssNegotiating, proto::TextNegotiating);
    if (!*alive || phase_ != TPhase::NegotiateWait) return;
    auto negotiate = proto::BuildNegotiateRequest({proto::CodecCelp, 0});
    io_.SendTcp(negotiate.data(), negotiate.size());
}

void TSessionCore::HandleNegotiationReply(TMemBuffer& reply) {
    auto alive = alive_;
    const std::int16_t code = reply.CheckHeader().hCommand;
    if (code != proto::cmdNegotiate) {
        model_.ReportError(code, std::string(errors::ServerErrorText(code)));
        if (!*alive) return;
        SetState(ssDisconnected, proto::TextErrorConnecting);
        if (!*alive) return;
        Abandon(std::make_exception_ptr(EAbort{}));
        return;
    }
    try {
        const proto::TNegotiateReply r = proto::ParseNegotiateReply(reply);
        sessionId_ = r.SessionId;
        model_.OwnPlayerId = r.OwnPlayer;
        // Parsing finishes before any room or player enters the model, and an exception from the
        // model's own adders is caught the same way.
        for (const auto& room : r.Rooms) model_.DoAddRoom(room.Id, room.Name);
        for (const auto& player : r.Players) {
            model_.DoAddPlayer(player.Id, player.Room, player.Name);
            // The user's room is found in the player list by the PlayerId the reply names.
            if (player.Id == model_.OwnPlayerId) model_.OwnRoomId = player.Room;
        }
    } catch (...) {
        Abandon(std::current_exception());
        return;
    }
    StartHandshake();
}

void TSessionCore::StartHandshake() {
    TSocketAddress server = peer_;
    // The voice port is the control port plus one: control port 8000 sends datagrams to 8001.
    server.SetPort(static_cast<std::uint16_t>(target_.Port + 1));
    // The TCP deadlines are off during the handshake; frames that arrive then are only held.
    headerDeadline_ = bodyDeadline_ = -1;
    phase_ = TPhase::Handshake;
    handshakeStart_ = now_;
    hellosSent_ = 0;
    try {
        io_.OpenUdp(server);
        udpOpen_ = true;
        // The first request goes out at once and counts as sent, so Tick's schedule starts with
        // the next one.
        SendHello();
        ++hellosSent_;
    } catch (...) {
        Abandon(std::current_exception());
    }
}

void TSessionCore::SendHello() {
    std::uint8_t c = static_cast<std::uint8_t>(counter_ + 1);
    // The counter runs from 1 to 200 and wraps, so 1 follows 200 and 0 is never sent. A reply must
    // echo the current value, so only a reply to the latest request completes the handshake.
    if (c > 200) c = 1;
    counter_ = c;
    std::uint8_t buf[proto::HandshakeSize];
    proto::BuildHandshake(buf, sessionId_, proto::HandshakeRequest, c);
    io_.SendDatagram(buf, sizeof buf);
}

void TSessionCore::HandshakeSucceeded() {
    auto alive = alive_;
    try {
        io_.OpenCodecs();
    } catch (...) {
        Abandon(std::current_exception());
        return;
    }
    SetState(ssConnected, "Connected to " + target_.Host);
    // The model's handler may have ended or replaced the attempt.
    if (!*alive || phase_ != TPhase::Handshake) return;
    // Connected is set before FinishAttempt so that SendFrame does not drop the rejoin's room
    // change.
    model_.Connected = true;
    phase_ = TPhase::Connected;
    // From now on a server that stops answering ends the session.
    watch_.Start(now_);
    FinishAttempt(true);
    if (!*alive || phase_ != TPhase::Connected) return;
    // Reading was paused once the held bytes passed MaxHeldBytes; now they can be consumed.
    if (readingPaused_) {
        readingPaused_ = false;
        io_.SetReading(true);
    }
    // What arrived during the handshake, then whatever ended the connection meanwhile.
    Pump();
}

// Enters Connected directly with known session values, skipping the connect sequence; no state
// report is made and no FinishAttempt runs.
void TSessionCore::AttachConnected(std::uint16_t sessionId, PlayerId ownPlayer) {
    sessionId_ = sessionId;
    model_.OwnPlayerId = ownPlayer;
    model_.BitsPerSample = 16;
    model_.SampleRate = 8000;
    model_.FrameBytes = 3840;
    state_ = ssConnected;
    model_.Connected = true;
    tcpOpen_ = true;
    udpOpen_ = true;
    phase_ = TPhase::Connected;
    watch_.Start(now_);
}

// --- Frames ---

TSessionCore::TCut TSessionCore::CutFrame(TFrame& frame) {
    const std::size_t buffered = input_.size() - inputPos_;
    if (buffered < proto::HeaderSize) return TCut::Incomplete;
    // The header's own check: a wrong magic raises with its text.
    TMemBuffer header(input_.data() + inputPos_, proto::HeaderSize);
    // A length below 8, 0 included, counts as 8, so every cut consumes at least the header and the
    // loop advances.
    const std::size_t length = std::max<std::size_t>(header.GetPacketSize(), proto::HeaderSize);
    if (buffered < length) {
        // The body deadline starts with the first incomplete cut and keeps its time through later
        // partial arrivals; a whole frame clears it.
        if (bodyDeadline_ < 0) bodyDeadline_ = now_ + BodyTimeoutMs;
        return TCut::Incomplete;
    }
    frame = std::make_unique<TMemBuffer>(input_.data() + inputPos_, length);
    inputPos_ += length;
    bodyDeadline_ = -1;
    // Keeps only the part not read yet, so a stream that never ends on a frame boundary does
    // not keep every byte it delivered.
    if (inputPos_ == input_.size()) {
        input_.clear();
        inputPos_ = 0;
    } else if (inputPos_ > 65536) {
        // The tail is erased only after more than 64 KiB have been consumed, so it is not moved
        // after every frame.
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputPos_));
        inputPos_ = 0;
    }
    return TCut::Frame;
}

void TSessionCore::OnTcpData(const std::uint8_t* data, std::size_t size) {
    // Data that arrives after an end has been recorded is dropped.
    if (!tcpOpen_ || end_ != TEnd::None || size == 0) return;
    // Nothing comes before the connect completes; after the own leave nobody reads any more.
    if (phase_ == TPhase::Connecting || phase_ == TPhase::CloseWait) return;
    input_.insert(input_.end(), data, data + size);
    if (phase_ == TPhase::Handshake) {
        // Not read before the login is complete: held, within bounds.
        if (!readingPaused_ && input_.size() - inputPos_ > MaxHeldBytes) {
            readingPaused_ = true;
            io_.SetReading(false);
        }
        return;
    }
    Pump();
}

void TSessionCore::Pump() {
    auto alive = alive_;
    // Each turn reads phase_ again because a handler may move the session on: the login reply
    // switches to NegotiateWait, so the next frame goes to the negotiation handler.
    while (*alive) {
        const TPhase phase = phase_;
        if (phase != TPhase::LoginWait && phase != TPhase::NegotiateWait &&
            phase != TPhase::Connected && phase != TPhase::Leaving && phase != TPhase::CloseWait)
            return;
        if (phase == TPhase::CloseWait) {
            // Waiting for the server to close: its end, orderly or not, is the answer.
            if (end_ != TEnd::None) model_.DoDisconnect();
            return;
        }
        TFrame frame;
        TCut cut;
        try {
            cut = CutFrame(frame);
        } catch (...) {
            // A corrupted stream: the reader gives up on the connection.
            input_.clear();
            inputPos_ = 0;
            // A broken stream fails an attempt, counts as a lost connection in a session, and
            // simply ends a leave.
            if (phase == TPhase::LoginWait || phase == TPhase::NegotiateWait)
                Abandon(std::current_exception());
            else if (phase == TPhase::Connected)
                EndWith(TEndReason::ConnectionLost);
            else
                model_.DoDisconnect();
            return;
        }
        if (cut == TCut::Incomplete) {
            // An end is acted on only after every whole frame before it has been handled.
            if (end_ == TEnd::None) return;
            input_.clear();
            inputPos_ = 0;
            if (phase == TPhase::LoginWait || phase == TPhase::NegotiateWait)
                Abandon(EndError());
            else if (phase == TPhase::Connected)
                EndWith(end_ == TEnd::Closed ? TEndReason::ServerClosed
                                             : TEndReason::ConnectionLost);
            else
                model_.DoDisconnect();
            return;
        }
        switch (phase) {
            case TPhase::LoginWait:
                headerDeadline_ = -1;
                HandleLoginReply(*frame);
                break;
            case TPhase::NegotiateWait:
                headerDeadline_ = -1;
                HandleNegotiationReply(*frame);
                break;
            case TPhase::Connected:
                PumpConnected(frame);
                break;
            case TPhase::Leaving:
                // Only the server's announcement that the user itself has left completes the
                // leave.
                if (frame->Size() > proto::HeaderSize &&
                    TTCPHeader::Decode(frame->Data()).hCommand == proto::cmdPlayerLeft &&
                    frame->Data()[proto::HeaderSize] == model_.OwnPlayerId)
                    OwnLeaveSeen();
                break;  // any other frame is released without being applied
            default:
                return;
        }
    }
}

void TSessionCore::PumpConnected(TFrame& frame) {
    try {
        // A frame that fails to apply is handed to io_, and the session keeps running.
        Dispatch(*frame);
    } catch (...) {
        io_.FrameFailed(std::current_exception());
    }
}

void TSessionCore::EndWith(TEndReason reason) {
    model_.EndReason = reason;
    model_.DoDisconnect();
}

void TSessionCore::OwnLeaveSeen() {
    state_ = ssDisconnected;
    // A leave deadline shorter than one LeaveStepMs gives 0 pauses, and the session ends at once.
    const int pauses = std::min(CloseWaitSteps, leaveDeadlineMs_ / LeaveStepMs);
    // Told to stop, the wait for the close ends at once; so does one for a server that has
    // closed already.
    if (pauses <= 0 || aborted_ || end_ != TEnd::None) {
        model_.DoDisconnect();
        return;
    }
    phase_ = TPhase::CloseWait;
    // The wait is made of whole steps, at most CloseWaitSteps of them.
    closeDeadline_ = now_ + std::int64_t(pauses) * LeaveStepMs;
    // Buffered data is dropped; in CloseWait Pump only looks for the end.
    input_.clear();
    inputPos_ = 0;
}

void TSessionCore::Dispatch(TMemBuffer& frame) {
    const TTCPHeader h = frame.CheckHeader();
    // Negative commands carry server error codes, not events.
    if (h.hCommand < 0) {
        model_.ReportError(h.hCommand, std::string(errors::ServerErrorText(h.hCommand)));
        return;
    }
    // Each reader below raises EReadError on a short frame, and PumpConnected passes it on.
    frame.SetPosition(proto::HeaderSize);
    switch (h.hCommand) {
        case proto::cmdPlayerMoved: {
            PlayerId p = frame.ReadByte();
            RoomId r = frame.ReadByte();
            model_.DoChangeRoom(p, r);
            break;
        }
        case proto::cmdPlayerJoined: {
            PlayerId p = frame.ReadByte();
            RoomId r = frame.ReadByte();
            std::string name = frame.ReadString30();
            model_.PlayerJoined(p, r, name);
            break;
        }
        case proto::cmdPlayerLeft:
            model_.PlayerLeft(frame.ReadByte());
            break;
        case proto::cmdRoomCreated: {
            RoomId r = frame.ReadByte();
            std::string name = frame.ReadString30();
            model_.RoomCreated(r, name);
            break;
        }
        case proto::cmdRoomDeleted:
            model_.RoomDeleted(frame.ReadByte());
            break;
        case proto::cmdPlayerStats:
            // The record is read at fixed offsets up to 72; a shorter one is dropped.
            if (frame.Size() >= proto::StatsReplyLength)
                model_.PlayerStatsReceived(proto::ParseStatsReply(frame.Data()));
            break;
        case proto::cmdAdminLogin:
            model_.AdminGranted();
            break;
        case proto::cmdChangePassword:
        case proto::cmdChangeAdminPassword:
            model_.PasswordChanged();
            break;
        case proto::cmdSaveRooms:
            model_.RoomsSaved();
            break;
        default:
            ReportClientError(errors::UnexpectedCommand);
            break;
    }
}

// --- Leaving and the end ---

void TSessionCore::EndSession() {
    model_.Connected = false;
    if (tcpOpen_) io_.CloseTcp();
    tcpOpen_ = false;
    if (udpOpen_) io_.CloseUdp();
    udpOpen_ = false;
    input_.clear();
    inputPos_ = 0;
    headerDeadline_ = bodyDeadline_ = -1;
    phase_ = TPhase::Ended;
    state_ = ssDisconnected;
    // For a reconnect: the room the user was in.
    wasRoom_ = model_.OwnRoomId;
    wasRoomName_ = model_.RoomNameById(model_.OwnRoomId);
    model_.TClient::DoDisconnect();  // the owner may free the session from its handlers
}

// --- Datagrams ---

TUDPPacketPtr TSessionCore::OnDatagram(const std::uint8_t* data, std::size_t size) {
    // Oversized datagrams, and any that arrive before the UDP socket is open, are not examined.
    if (!udpOpen_ || size > proto::MaxDatagram) return nullptr;
    auto packet = std::make_unique<TUDPPacket>(sessionId_, data, size);
    if (!IsValidPacket(*packet)) {
        ++invalid_;
        return nullptr;
    }
    // Any valid datagram, of whatever kind, counts as a sign of life.
    if (watch_.Started()) watch_.Heard(now_);
    if (packet->hMagic() == proto::HandshakeMagic) {
        if (packet->hFlag() == proto::HandshakeRequest) {
            std::uint8_t buf[proto::HandshakeSize];
            // The server's request is echoed back with its own counter.
            proto::BuildHandshake(buf, sessionId_, proto::HandshakeRequest, packet->hCounter());
            try {
                // A failed echo does not affect the session.
                io_.SendDatagram(buf, sizeof buf);
            } catch (...) {
            }
        } else if (packet->hFlag() == proto::HandshakeReply && packet->hCounter() == counter_ &&
                   phase_ == TPhase::Handshake &&
                   // A reply seen in the last step's pause comes too late to be looked at.
                   now_ - handshakeStart_ < std::int64_t(HandshakeSteps - 1) * HandshakeStepMs) {
            HandshakeSucceeded();
        }
        return nullptr;
    }
    if (packet->hFlag() == 1) return nullptr;  // valid, and dropped as the protocol says
    // Only whole encoded frames are decodable; anything else would be misread.
    if (packet->PayloadSize() != proto::EncodedFrameBytes) {
        ++invalid_;
        return nullptr;
    }
    // Only a valid voice datagram carrying one whole encoded frame reaches the caller.
    return packet;
}

// --- Time ---

void TSessionCore::Tick(std::int64_t now) {
    // Time never runs backwards here; an earlier now is ignored.
    if (now > now_) now_ = now;
    auto alive = alive_;
    switch (phase_) {
        case TPhase::Connecting:
            if (now_ >= connectDeadline_)
                Abandon(std::make_exception_ptr(ESocketError(
                    ESocketError::TimedOut, "Connect to " + target_.Host + " timed out")));
            return;
        case TPhase::LoginWait:
        case TPhase::NegotiateWait:
            // Once the body deadline is running, it replaces the header deadline.
            if ((bodyDeadline_ >= 0 && now_ >= bodyDeadline_) ||
                (bodyDeadline_ < 0 && headerDeadline_ >= 0 && now_ >= headerDeadline_))
                Abandon(std::make_exception_ptr(EOrvaneError(proto::TextReadTimeout)));
            return;
        case TPhase::Handshake:
            // Request k is due at handshakeStart_ + k * HandshakeResendEvery * HandshakeStepMs. A
            // late Tick sends every overdue request, and sending stops once k *
            // HandshakeResendEvery reaches HandshakeSteps.
            while (hellosSent_ * HandshakeResendEvery < HandshakeSteps &&
                   now_ >= handshakeStart_ +
                               std::int64_t(hellosSent_) * HandshakeResendEvery * HandshakeStepMs) {
                try {
                    SendHello();
                } catch (...) {
                    Abandon(std::current_exception());
                    return;
                }
                ++hellosSent_;
            }
            // After HandshakeSteps steps without an accepted reply, the attempt fails.
            if (now_ >= handshakeStart_ + std::int64_t(HandshakeSteps) * HandshakeStepMs)
                Abandon(std::make_exception_ptr(EOrvaneError(proto::TextNoUdpReply)));
            return;
        case TPhase::Connected:
        case TPhase::Leaving:
            if (bodyDeadline_ >= 0 && now_ >= bodyDeadline_) {
                // The rest of a frame never came: the reader gives up on the connection.
                if (phase_ == TPhase::Connected)
                    EndWith(TEndReason::ConnectionLost);
                else
                    model_.DoDisconnect();
                return;
            }
            switch (watch_.Tick(now_)) {
                case TServerWatch::TAction::SendHello:
                    try {
                        // A failed request while connected is ignored; the silence check still
                        // ends the session in time.
                        SendHello();
                    } catch (...) {
                    }
                    break;
                case TServerWatch::TAction::Silent:
                    // Only a session that is not leaving ends for it.
                    if (phase_ == TPhase::Connected) {
                        EndWith(TEndReason::ServerSilent);
                        return;
                    }
                    break;
                case TServerWatch::TAction::None:
                    break;
            }
            if (!*alive) return;
            // The leave ends when its deadline passes without the user's own PlayerLeft.
            if (phase_ == TPhase::Leaving && now_ >= leaveDeadline_) model_.DoDisconnect();
            return;
        case TPhase::CloseWait:
            if (now_ >= closeDeadline_) model_.DoDisconnect();
            return;
        default:
            return;
    }
}

// Returns the earliest time at which Tick has work in the current phase, or -1 for none, so the
// owner can sleep until then.
std::int64_t TSessionCore::NextDeadline() const {
    switch (phase_) {
        case TPhase::Connecting:
            return connectDeadline_;
        case TPhase::LoginWait:
        case TPhase::NegotiateWait:
            return bodyDeadline_ >= 0 ? bodyDeadline_ : headerDeadline_;
        case TPhase::Handshake: {
            const std::int64_t fail =
                handshakeStart_ + std::int64_t(HandshakeSteps) * HandshakeStepMs;
            if (hellosSent_ * HandshakeResendEvery >= HandshakeSteps) return fail;
            return std::min(fail, handshakeStart_ + std::int64_t(hellosSent_) *
                                                        HandshakeResendEvery * HandshakeStepMs);
        }
        case TPhase::Connected:
        case TPhase::Leaving: {
            std::int64_t next = watch_.NextDue();
            if (bodyDeadline_ >= 0) next = std::min(next, bodyDeadline_);
            if (phase_ == TPhase::Leaving) next = std::min(next, leaveDeadline_);
            // TServerWatch::Never maps to -1, the value that means no deadline.
            return next == TServerWatch::Never ? -1 : next;
        }
        case TPhase::CloseWait:
            return closeDeadline_;
        default:
            return -1;
    }
}

}  // namespace orvane
