/*
 * Drives one voice-chat session over a TCP control connection and a UDP voice socket, both owned
 * here together with reader and writer workers built on them. Connect runs login, negotiation and
 * a UDP handshake on the caller's thread, writing records directly, then starts the workers; after
 * that, commands go out through the writer queue and incoming frames are handled one per
 * ProcessMessages call through Dispatch. Disconnect sends the leave, waits for the server's
 * confirmation and ends in DoDisconnect. Voice goes out through the compressor and the UDP reader,
 * and comes back through an attached feed or by decoding and mixing buffered packets in
 * GetPlayback.
 */
#include "net/TcpClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Version.h"
#include "net/Protocol.h"
#include "net/Records.h"
#include "util/Errors.h"

namespace orvane {

namespace {

std::string ExceptionText(const char* className, const char* message) {
    // The class name and message are separated by "\n\r".
    return std::string("Exception ") + className + ":\n\r" + message;
}

}  // namespace

TTcpClient::TTcpClient(std::string playerName, std::string host, std::string password,
                       std::uint16_t port, std::function<void()> postSessionData)
    : playerName_(std::move(playerName)),
      host_(std::move(host)),
      password_(std::move(password)),
      port_(port),
      post_(std::move(postSessionData)) {
    // The workers keep references to *tcp_, *udp_ and the shared members, so the sockets are built
    // first and the destructor frees the workers before the sockets.
    tcp_ = std::make_unique<TTcpConnection>(host_, port_);
    udp_ = std::make_unique<TUdpSocket>();
    tcpReader_ = std::make_unique<TTCPreader>(*tcp_, post_);
    udpReader_ = std::make_unique<TUDPreader>(*udp_, voiceBuffers_, sessionId_);
    tcpWriter_ = std::make_unique<TTCPWriter>(*tcp_);
}

TTcpClient::~TTcpClient() {
    // Shutdown order: closing the TCP connection wakes a reader blocked in recv; Terminate
    // together with closing each queue lets every worker leave its wait before WaitFor joins it.
    BeginDestroy();
    SetVoiceFeed(nullptr);
    if (tcp_->IsOpen()) tcp_->Close();
    CloseVoiceChannels();
    tcpReader_->Terminate();
    tcpReader_->Queue().Close();
    tcpReader_->WaitFor();
    tcpReader_.reset();
    udpReader_->Terminate();
    udpReader_->WaitFor();
    udpReader_.reset();
    tcpWriter_->Terminate();
    tcpWriter_->Queue().Close();
    tcpWriter_->WaitFor();
    tcpWriter_.reset();
    // Only after all three workers are gone can the sockets they referenced be freed.
    tcp_.reset();
    udp_.reset();
    mixer_.reset();
}

std::string TTcpClient::VersionText() {
    return std::to_string(ORVANE_VERSION_MAJOR) + "." + std::to_string(ORVANE_VERSION_MINOR) + "." +
           std::to_string(ORVANE_VERSION_PATCH);
}

std::string TTcpClient::ErrorText(int code) { return std::string(errors::ServerErrorText(code)); }

void TTcpClient::ReportClientError(int code) {
    ReportError(code, std::string(errors::ClientErrorText(code)));
}

void TTcpClient::SetState(int state, const std::string& text) {
    // The state is stored before ReportStatus, so handlers called from there read the new value.
    state_ = state;
    ReportStatus(state, text);
}

// --- Voice channels ---

void TTcpClient::OpenVoiceChannels() {
    for (int i = 0; i < PlayerCount(); ++i) {
        PlayerId p = PlayerKey(i).Player();
        // Every player except ourselves gets a voice channel.
        if (p != OwnPlayerId) OpenVoiceChannel(p);
    }
}

void TTcpClient::OpenVoiceChannel(PlayerId player) { voiceBuffers_.Open(player); }
void TTcpClient::CloseVoiceChannel(PlayerId player) { voiceBuffers_.Close(player); }
void TTcpClient::CloseVoiceChannels() { voiceBuffers_.CloseAll(); }

// --- Frames ---

void TTcpClient::WriteRecord(std::uint8_t* record, std::size_t length, std::int16_t command) {
    // Written synchronously on the caller's thread with session id 0; Connect uses it before the
    // writer worker is started.
    TTCPHeader h{proto::FrameMagic, 0, static_cast<std::uint16_t>(length), command};
    h.Encode(record);
    tcp_->Write(record, length);
}

void TTcpClient::SendFrame(std::int16_t command, const void* payload, std::size_t payloadSize) {
    // Sized for the largest payload the callers pass, one 30-byte string field.
    std::uint8_t record[proto::HeaderSize + proto::String30Size];
    // The length field starts at 0 and SetPacketSize is applied to the whole buffer before it is
    // queued.
    TTCPHeader h{proto::FrameMagic, PrivateSessionId(), 0, command};
    h.Encode(record);
    if (payloadSize) std::memcpy(record + proto::HeaderSize, payload, payloadSize);
    auto frame = std::make_unique<TMemBuffer>(record, proto::HeaderSize + payloadSize);
    frame->SetPacketSize();
    // Queued rather than written, so commands never block on the socket in the caller's thread.
    tcpWriter_->Queue().Put(std::move(frame));
}

void TTcpClient::SendIdFrame(std::int16_t command, std::uint8_t id) { SendFrame(command, &id, 1); }

void TTcpClient::SendTextFrame(std::int16_t command, const std::string& text) {
    std::uint8_t field[proto::String30Size];
    proto::PutString30(field, text);
    SendFrame(command, field, sizeof field);
}

void TTcpClient::ChangeRoom(RoomId room) { SendIdFrame(proto::cmdChangeRoom, room); }
void TTcpClient::RequestPlayerStats(PlayerId player) { SendIdFrame(proto::cmdPlayerStats, player); }
void TTcpClient::AdminLogin(const std::string& password) {
    SendTextFrame(proto::cmdAdminLogin, password);
}
void TTcpClient::CreateRoom(const std::string& name) { SendTextFrame(proto::cmdCreateRoom, name); }
void TTcpClient::DeleteRoom(RoomId room) { SendIdFrame(proto::cmdDeleteRoom, room); }
void TTcpClient::KickPlayer(PlayerId player) { SendIdFrame(proto::cmdKickPlayer, player); }
void TTcpClient::ChangePassword(const std::string& p) {
    SendTextFrame(proto::cmdChangePassword, p);
}
void TTcpClient::SaveServerRooms() { SendFrame(proto::cmdSaveRooms, nullptr, 0); }
void TTcpClient::ChangeAdminPassword(const std::string& p) {
    SendTextFrame(proto::cmdChangeAdminPassword, p);
}

void TTcpClient::ProcessMessages() {
    // Taken before looking, so a frame queued from here on brings a new notice.
    tcpReader_->NoticeTaken();
    if (state_ != ssConnected) return;
    TAsyncBuffer& queue = tcpReader_->Queue();
    // Only one notice is pending at a time, so one may arrive for a frame already handled.
    if (udpReader_->ServerSilent()) {
        EndReason = TEndReason::ServerSilent;
        DoDisconnect();
        return;
    }
    if (!queue.Pending()) return;
    int kind;
    TFrame frame;
    // When Get fails the reader has stopped; EndedByPeer decides whether the server closed in
    // order or the connection was lost.
    if (!queue.Get(kind, frame)) {
        EndReason = tcp_->EndedByPeer() ? TEndReason::ServerClosed : TEndReason::ConnectionLost;
        DoDisconnect();
        return;
    }
    // One frame per call: ask for another call while more wait. Before the dispatch, which
    // may end the session or throw.
    if (queue.Pending()) tcpReader_->Notify();
    // A null frame is skipped without any effect.
    if (frame) Dispatch(*frame);
}

void TTcpClient::Dispatch(TMemBuffer& frame) {
    const TTCPHeader h = frame.CheckHeader();
    // A negative command is a server error code, shown with its server text.
    if (h.hCommand < 0) {
        ReportError(h.hCommand, ErrorText(h.hCommand));
        return;
    }
    frame.SetPosition(proto::HeaderSize);
    switch (h.hCommand) {
        case proto::cmdPlayerMoved: {
            // Fields are read in wire order after the header: player byte, room byte, then for a
            // join a 30-byte name.
            PlayerId p = frame.ReadByte();
            RoomId r = frame.ReadByte();
            DoChangeRoom(p, r);
            break;
        }
        case proto::cmdPlayerJoined: {
            PlayerId p = frame.ReadByte();
            RoomId r = frame.ReadByte();
            std::string name = frame.ReadString30();
            PlayerJoined(p, r, name);
            break;
        }
        case proto::cmdPlayerLeft:
            PlayerLeft(frame.ReadByte());
            break;
        case proto::cmdRoomCreated: {
            RoomId r = frame.ReadByte();
            std::string name = frame.ReadString30();
            RoomCreated(r, name);
            break;
        }
        case proto::cmdRoomDeleted:
            RoomDeleted(frame.ReadByte());
            break;
        case proto::cmdPlayerStats:
            // The record is read at fixed offsets up to 72; a shorter one is dropped.
            if (frame.Size() >= proto::StatsReplyLength)
                PlayerStatsReceived(proto::ParseStatsReply(frame.Data()));
            break;
        case proto::cmdAdminLogin:
            AdminGranted();
            break;
        case proto::cmdChangePassword:
        case proto::cmdChangeAdminPassword:
            PasswordChanged();
            break;
        case proto::cmdSaveRooms:
            RoomsSaved();
            break;
        default:
            ReportClientError(errors::UnexpectedCommand);
            break;
    }
}

// --- Connecting ---

void TTcpClient::SetupVoiceFormat() {
    BitsPerSample = 16;
    SampleRate = 8000;
    FrameBytes = 3840;
    // The mixer is sized SampleRate / 4, i.e. 2000 with the values above.
    mixer_ = std::make_unique<TmixBuffer>(SampleRate / 4);
}

void TTcpClient::ReadLoginReply(TMemBuffer& reply) {
    const proto::TLoginReply login = proto::ParseLoginReply(reply);
    ServerName = login.ServerName;
    for (std::uint8_t codec : login.Codecs) {
        // The first CELP entry among the offered codecs is enough; the rest are not examined.
        if (codec == proto::CodecCelp) {
            SetupVoiceFormat();
            return;
        }
    }
    ReportClientError(errors::NoCommonCodec);
    // EAbort makes Connect end silently, because the error was reported just above.
    throw EAbort{};
}

void TTcpClient::ReadNegotiationReply(TMemBuffer& reply) {
    const proto::TNegotiateReply r = proto::ParseNegotiateReply(reply);
    // Published with release order for the UDP reader, which was given a reference to sessionId_.
    sessionId_.store(r.SessionId, std::memory_order_release);
    OwnPlayerId = r.OwnPlayer;
    for (const auto& room : r.Rooms) DoAddRoom(room.Id, room.Name);
    for (const auto& player : r.Players) {
        DoAddPlayer(player.Id, player.Room, player.Name);
        // Our own room is taken from the player list, which lists us too.
        if (player.Id == OwnPlayerId) OwnRoomId = player.Room;
    }
}

void TTcpClient::UdpHandshake() {
    TSocketAddress server = tcp_->PeerAddress();
    // The server's UDP port is its TCP port plus one, e.g. 5000 gives 5001, on the address TCP
    // reached.
    server.SetPort(static_cast<std::uint16_t>(port_ + 1));
    udp_->Open(server);
    udpReader_->Start();
    bool seen = false;
    for (int i = 0; i < HandshakeSteps; ++i) {
        if (tcp_->AbortRequested()) throw ESocketError(ESocketError::Aborted, "Stopped");
        if (udpReader_->ReplySeen()) {
            seen = true;
            break;
        }
        // A hello goes out on step 0 and then every HandshakeResendEvery steps, so lost hellos are
        // repeated.
        if (i % HandshakeResendEvery == 0) udpReader_->SendHello();
        // A 100 ms pause that ends early when the reply arrives.
        udpReader_->WaitReply(HandshakeStepMs);
    }
    // With no reply within HandshakeSteps × HandshakeStepMs, the failure is reported as a generic
    // client error.
    if (!seen) throw EOrvaneError(proto::TextNoUdpReply);
}

void TTcpClient::Connect() {
    // A second Connect while connected reports a client failure and changes nothing.
    if (Connected) {
        ReportClientError(errors::ClientFailure);
        return;
    }
    SetState(ssConnecting, "Connecting to " + host_);
    try {
        try {
            tcp_->Open();

            auto login = proto::BuildLoginRequest({playerName_, password_, VersionText()});
            WriteRecord(login.data(), login.size(), proto::cmdLogin);
            TFrame reply = ReadMessage(*tcp_, LoginTimeoutMs);
            // A null reply means the connection ended before the server answered.
            if (!reply) throw ESocketError(ESocketError::Closed, "Connection closed");
            std::int16_t code = reply->CheckHeader().hCommand;
            // Any other command here is the server's refusal code, e.g. a wrong password; it is
            // reported and the attempt ends.
            if (code != proto::cmdLogin) {
                ReportError(code, ErrorText(code));
                SetState(ssDisconnected, proto::TextErrorConnecting);
                throw EAbort{};
            }
            ReadLoginReply(*reply);

            SetState(ssNegotiating, proto::TextNegotiating);
            auto negotiate = proto::BuildNegotiateRequest({proto::CodecCelp, 0});
            WriteRecord(negotiate.data(), negotiate.size(), proto::cmdNegotiate);
            reply = ReadMessage(*tcp_, LoginTimeoutMs);
            if (!reply) throw ESocketError(ESocketError::Closed, "Connection closed");
            code = reply->CheckHeader().hCommand;
            if (code != proto::cmdNegotiate) {
                ReportError(code, ErrorText(code));
                SetState(ssDisconnected, proto::TextErrorConnecting);
                throw EAbort{};
            }
            ReadNegotiationReply(*reply);

            UdpHandshake();
            OpenCodecs();
            SetState(ssConnected, "Connected to " + host_);
            Connected = true;
            // From now on a server that stops answering ends the session (ProcessMessages).
            udpReader_->WatchServer([reader = tcpReader_.get()] { reader->Notify(); });
        } catch (...) {
            // Every failure closes the TCP connection before the outer handlers report it.
            if (tcp_->IsOpen()) tcp_->Close();
            throw;
        }
    } catch (const EAbort&) {
    } catch (const ESocketError& e) {
        switch (e.Code()) {
            case ESocketError::Aborted:
                // The program is ending: nobody is there to read an error.
                break;
            case ESocketError::TimedOut:
                ReportClientError(errors::HostSilent);
                break;
            case ESocketError::Refused:
                ReportClientError(errors::ConnectionRefused);
                break;
            case ESocketError::HostNotFound:
                ReportClientError(errors::HostNotFound);
                break;
            default:
                ReportError(errors::ClientFailure, ExceptionText(e.ClassName(), e.what()));
                break;
        }
        SetState(ssDisconnected, proto::TextErrorConnecting);
    } catch (const EOrvaneError& e) {
        ReportError(errors::ClientFailure, ExceptionText(e.ClassName(), e.what()));
        SetState(ssDisconnected, proto::TextErrorConnecting);
    } catch (const std::exception& e) {
        ReportError(errors::ClientFailure, ExceptionText("Exception", e.what()));
        SetState(ssDisconnected, proto::TextErrorConnecting);
    }
    // Reached after success and after every failure handled above, so the queues and workers run
    // in both cases.
    StartWorkers();
}

void TTcpClient::OpenCodecs() {
    // Codecs already open are kept, so a reconnect reuses them.
    if (!Compressor) Compressor = OpenVoiceCodec(DefaultVoiceCodecs(), TCodeDirection::Encode);
    if (!Decompressor) Decompressor = OpenVoiceCodec(DefaultVoiceCodecs(), TCodeDirection::Decode);
}

void TTcpClient::StartWorkers() {
    tcpReader_->Queue().Open();
    tcpWriter_->Queue().Open();
    tcpReader_->Start();
    tcpWriter_->Start();
    OpenVoiceChannels();
}

// Enters the connected state without login, negotiation or UDP handshake.
void TTcpClient::AttachConnected(std::uint16_t sessionId, PlayerId ownPlayer, int fd) {
    sessionId_.store(sessionId, std::memory_order_release);
    OwnPlayerId = ownPlayer;
    SetupVoiceFormat();
    OpenCodecs();
    state_ = ssConnected;
    Connected = true;
    // A negative fd leaves the client without a TCP connection and without started workers.
    if (fd >= 0) {
        tcp_->Adopt(fd);
        StartWorkers();
    }
}

// --- Leaving ---

void TTcpClient::Disconnect() {
    EndReason = TEndReason::Left;
    // The leave goes through the writer queue, so the wait below starts while it may still be
    // queued.
    SendFrame(proto::cmdLeave, nullptr, 0);
    // Told to stop: leave quickly.
    if (tcp_->AbortRequested()) leaveDeadlineMs_ = std::min(leaveDeadlineMs_, StopLeaveMs);
    SetState(ssDisconnecting, "");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(leaveDeadlineMs_);
    for (;;) {
        int kind;
        TFrame frame;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // In steps short enough to notice a stop request meanwhile (the leave is sent already).
        const int waitMs = static_cast<int>(std::clamp<long long>(left, 0, LeaveStepMs));
        if (!tcpReader_->Queue().GetFor(kind, frame, waitMs)) break;
        // A stop that arrives during the wait ends it at once, unless the limit was already
        // shortened.
        if (tcp_->AbortRequested() && leaveDeadlineMs_ > StopLeaveMs) break;
        if (frame && frame->Size() > proto::HeaderSize &&
            TTCPHeader::Decode(frame->Data()).hCommand == proto::cmdPlayerLeft &&
            frame->Data()[proto::HeaderSize] == OwnPlayerId) {
            state_ = ssDisconnected;
            // Up to 11 pauses of 250 ms (fewer when the leave has to be quick) for the server to
            // close; each ends early when it does.
            const int pauses = std::min(11, leaveDeadlineMs_ / 250);
            for (int i = 0; i < pauses; ++i)
                if (tcp_->WaitPeerClosed(250)) break;
            break;
        }
        // Other frames arriving steadily cannot keep the loop alive past the deadline.
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    DoDisconnect();
}

void TTcpClient::DoDisconnect() {
    Connected = false;
    tcp_->Close();
    state_ = ssDisconnected;
    // Called last, so nothing here touches members after the owner's handlers run.
    TClient::DoDisconnect();  // the owner may free the session from its handlers
}

// --- Voice ---

bool TTcpClient::SendVoice(const TCapturedFrame& frame) {
    try {
        // Not connected: nothing to send it with.
        if (!Compressor) return false;
        // FrameBytes is the codec's frame (SetupVoiceFormat), so the frame fills pcmOut_.
        if (!PrepareVoiceFrame(frame, pcmOut_.data())) return false;
        const std::uint32_t n = Compressor->Code(
            reinterpret_cast<const std::uint8_t*>(pcmOut_.data()), codedOut_.data());
        // The coded length is capped at codedOut_'s size, so a larger return is cut off.
        SendVoiceDatagram(codedOut_.data(), std::min<std::size_t>(n, codedOut_.size()));
        return true;
    } catch (...) {
        return false;
    }
}

void TTcpClient::SendVoiceDatagram(const void* payload, std::size_t size) {
    udpReader_->SendVoiceDatagram(OwnPlayerId, payload, size);
}

bool TTcpClient::SetVoiceFeed(TVoiceFeed* feed) {
    feed_ = feed;
    // The voice buffers get the same feed, and nullptr detaches it from both.
    voiceBuffers_.SetFeed(feed);
    return true;
}

void TTcpClient::GetPlayback(const std::int16_t*& buffer, int& byteCount, TPlayerSet& talking) {
    if (feed_) {
        // The feed plays on its own; it takes the listener's gains from here, once a frame.
        for (int i = 0; i < PlayerCount(); ++i) {
            const PlayerId p = PlayerKey(i).Player();
            feed_->SetPlayerGain(p, PlaybackGain(p));
        }
        feed_->SetOutputGain(static_cast<float>(OutputGain));
        buffer = nullptr;
        byteCount = 0;
        // In feed mode no buffer is returned; only the set of talkers is.
        talking = feed_->TakeTalking();
        return;
    }
    due_.clear();
    // Every due packet is pulled even without a mixer, so the buffers do not grow; they are then
    // discarded.
    voiceBuffers_.PullAll(due_);
    buffer = nullptr;
    byteCount = 0;
    talking.Clear();
    if (!mixer_) {
        due_.clear();
        return;
    }
    mixer_->Clear();
    if (Decompressor) {
        for (auto& p : due_) {
            // The payload is cut to codedIn_'s size.
            std::memcpy(codedIn_.data(), p->Payload(), std::min(p->PayloadSize(), codedIn_.size()));
            const std::uint32_t n =
                Decompressor->Code(codedIn_.data(), reinterpret_cast<std::uint8_t*>(pcmIn_.data()));
            // Only the decoded samples are mixed; the mixer pads the rest of its frame.
            mixer_->AddFrame(pcmIn_.data(),
                             static_cast<int>(std::min<std::size_t>(n / 2, pcmIn_.size())),
                             p->hPlayerId(), PlaybackGain(p->hPlayerId()));
            // Each packet is released as soon as it has been mixed.
            p.reset();
        }
    }
    due_.clear();
    // No frame mixed means silence, so buffer stays null and byteCount 0.
    if (mixer_->FrameCount == 0) return;
    mixer_->GetResult(playback_.data(), talking, static_cast<float>(OutputGain));
    buffer = playback_.data();
    byteCount = FrameBytes;
}

}  // namespace orvane
