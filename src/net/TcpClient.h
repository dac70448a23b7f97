#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "audio/VoiceCodec.h"
#include "net/MemBuffer.h"
#include "net/Socket.h"
#include "net/TcpThreads.h"
#include "net/UdpReader.h"
#include "net/VoiceBufferList.h"
#include "session/Client.h"
#include "session/Mix.h"

namespace orvane {

// The networked session: control frames over one TCP connection, voice over UDP.
//
// Threads. The owner thread calls every operation of TClient, SendVoice and GetPlayback
// included, and every event is raised on it. The session adds three threads, started by Connect
// and joined by the destructor:
//  - control reader: cuts frames out of the TCP stream into its bounded queue and calls
//    postSessionData when frames (or the end of the connection) wait; at most one notice is
//    pending at a time. The owner forwards it to its own event loop, which then calls
//    ProcessMessages on the owner's thread; each call handles one frame and posts the next
//    notice while more wait. postSessionData is called from the control reader and from
//    ProcessMessages, so it must be safe to call from any thread and must not call into the
//    session.
//  - control writer: sends the frames the owner's requests queue, in order.
//  - datagram reader: validates UDP datagrams, answers the server's handshake requests and
//    files voice into the per-player receive buffers that GetPlayback drains.
// Locks: each of the two frame queues has its own; the receive buffer list has one and each
// buffer one more, always taken after the list's; the datagram reader guards its handshake
// reply with one. No thread holds two of them except list-then-buffer, and none is held while
// calling out, so they cannot deadlock.
//
// Blocking. Connect blocks the owner for up to about 40 s: the TCP connect, the login reply and
// the negotiation reply may each take up to 10 s, the UDP handshake up to 10 s more. Disconnect
// blocks for up to about 25 s: it waits up to 20 s for the server's notice that the user has
// left, then up to 2.75 s for the server to close. Both report progress through OnStatus as they
// go. With an abort descriptor (SetAbortFd) that turns readable, Connect ends at once (DNS
// look-ups excepted) and Disconnect within StopLeaveMs or so. Every other operation returns at
// once.
//
// Ends. EndReason tells the owner why the session ended: its own Disconnect (Left), its player
// removed by the server (Kicked), the connection closed in order by the server (ServerClosed),
// broken (ConnectionLost: a reset, or TCP keepalive giving up after about 14 s on a path that
// drops everything), or a server that stopped answering the session's own datagrams while the
// connection still looked open (ServerSilent, after TServerWatch::SilentAfterMs).
class TTcpClient : public TClient {
  public:
    static constexpr int LoginTimeoutMs = 10000;
    static constexpr int HandshakeSteps = 100;
    static constexpr int HandshakeStepMs = 100;
    static constexpr int HandshakeResendEvery = 30;
    static constexpr int LeaveDeadlineMs = 20000;
    // The leave of a program that is told to stop: the whole Disconnect stays near one second.
    static constexpr int StopLeaveMs = 600;
    static constexpr int LeaveStepMs = 250;
    static constexpr int PlaybackBytes = 16000;

    TTcpClient(std::string playerName, std::string host, std::string password, std::uint16_t port,
               std::function<void()> postSessionData);
    ~TTcpClient() override;

    // --- TClient ---
    void OpenVoiceChannels() override;
    void OpenVoiceChannel(PlayerId player) override;
    void CloseVoiceChannel(PlayerId player) override;
    void CloseVoiceChannels() override;
    void DoDisconnect() override;
    bool SendVoice(const TCapturedFrame& frame) override;
    void GetPlayback(const std::int16_t*& buffer, int& byteCount, TPlayerSet& talking) override;
    bool SetVoiceFeed(TVoiceFeed* feed) override;
    void ChangeRoom(RoomId room) override;
    void Connect() override;
    void Disconnect() override;
    void ProcessMessages() override;
    void CreateRoom(const std::string& name) override;
    void DeleteRoom(RoomId room) override;
    void KickPlayer(PlayerId player) override;
    void ChangePassword(const std::string& newPassword) override;
    void ChangeAdminPassword(const std::string& newPassword) override;
    void AdminLogin(const std::string& password) override;
    void RequestPlayerStats(PlayerId player) override;
    void SaveServerRooms() override;

    // Acts on one received frame (ProcessMessages' dispatch). May end the session.
    void Dispatch(TMemBuffer& frame);
    void SendVoiceDatagram(const void* payload, std::size_t size);

    int State() const { return state_; }
    std::uint16_t PrivateSessionId() const { return sessionId_.load(std::memory_order_acquire); }
    TUDPreader& DatagramReader() { return *udpReader_; }
    TVoiceBufferList& VoiceBuffers() { return voiceBuffers_; }
    std::uint16_t LocalUdpPort() const { return udp_->LocalPort(); }

    // The client version sent at login: major.minor.release.
    static std::string VersionText();
    // The text of a server error code, or "" for a code the table does not list.
    static std::string ErrorText(int code);

    // A descriptor that, once readable, cuts Connect's waits short (the attempt then fails
    // without an error report) and Disconnect's wait for the server's leave notice. See
    // TTcpConnection::SetAbortFd.
    void SetAbortFd(int fd) { tcp_->SetAbortFd(fd); }
    // Cuts this session's Connect or Disconnect short as the abort descriptor would (the user's
    // Cancel; a leave that must not wait). Safe from any thread while the session lives.
    void Cancel() { tcp_->Cancel(); }
    // How long Disconnect waits for the server's leave notice (and then, at most as long, for the
    // server to close): LeaveDeadlineMs normally, less when the program has to end soon.
    void SetLeaveDeadline(int ms) { leaveDeadlineMs_ = ms; }

    // Test and tool seam: enters the connected state as a successful login would, with the
    // given id, own player, voice format and open codecs, without login or UDP traffic. With fd >=
    // 0 the session takes over that connected stream socket and starts its control threads; with fd
    // < 0 there is no connection and frames are fed to Dispatch directly.
    void AttachConnected(std::uint16_t sessionId, PlayerId ownPlayer, int fd = -1);

  private:
    // The failure of an attempt that has already been reported.
    struct EAbort {};

    void SetState(int state, const std::string& text);
    // Reports one of the client's own codes with its text.
    void ReportClientError(int code);
    void SendFrame(std::int16_t command, const void* payload, std::size_t payloadSize);
    void SendIdFrame(std::int16_t command, std::uint8_t id);
    void SendTextFrame(std::int16_t command, const std::string& text);
    void WriteRecord(std::uint8_t* record, std::size_t length, std::int16_t command);
    void ReadLoginReply(TMemBuffer& reply);
    void ReadNegotiationReply(TMemBuffer& reply);
    void UdpHandshake();
    void SetupVoiceFormat();
    // Makes the encoder and decoder unless they exist; raises EACMConvertor when it cannot.
    void OpenCodecs();
    void StartWorkers();

    TVoiceBufferList voiceBuffers_;
    // The CELP encoder and decoder, made once the server has agreed on CELP; null before.
    std::unique_ptr<TVoiceCodec> Compressor;
    std::unique_ptr<TVoiceCodec> Decompressor;
    // The frame being sent, before and after the encoder; the frame received, before and after
    // the decoder. A received payload shorter than a frame leaves the rest of codedIn_ as the
    // previous frame had it.
    std::array<std::int16_t, TVoiceCodec::FrameSamples> pcmOut_{};
    std::array<std::uint8_t, TVoiceCodec::CodedBytes> codedOut_{};
    std::array<std::uint8_t, TVoiceCodec::CodedBytes> codedIn_{};
    std::array<std::int16_t, TVoiceCodec::FrameSamples> pcmIn_{};
    std::unique_ptr<TmixBuffer> mixer_;
    std::array<std::int16_t, PlaybackBytes / 2> playback_{};
    std::vector<std::int16_t> decoded_;
    std::string playerName_;
    std::string host_;
    std::string password_;
    std::uint16_t port_;
    std::atomic<std::uint16_t> sessionId_{0};
    int state_ = ssNone;
    int leaveDeadlineMs_ = LeaveDeadlineMs;
    std::function<void()> post_;
    std::unique_ptr<TTcpConnection> tcp_;
    std::unique_ptr<TUdpSocket> udp_;
    std::unique_ptr<TTCPreader> tcpReader_;
    std::unique_ptr<TTCPWriter> tcpWriter_;
    std::unique_ptr<TUDPreader> udpReader_;
    std::vector<TUDPPacketPtr> due_;
    TVoiceFeed* feed_ = nullptr;
};

}  // namespace orvane
