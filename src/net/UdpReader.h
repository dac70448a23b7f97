#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "net/NetThread.h"
#include "net/ServerWatch.h"
#include "net/UDPPacket.h"

namespace orvane {

class TUdpSocket;
class TVoiceBufferList;

// Datagrams the reader dropped before they reached the session, by reason.
struct TDroppedDatagrams {
    std::uint64_t Oversize = 0;  // from the server, longer than a datagram may be (1024 bytes)
    std::uint64_t Stranger = 0;  // not from the server's address and UDP port
    std::uint64_t Invalid = 0;   // failed validation, or voice that is not one whole coded frame
    std::uint64_t Total() const { return Oversize + Stranger + Invalid; }
};

// Datagram reader: validates what arrives on the UDP socket, answers the server's
// handshake requests, notes replies to our own, and files voice in the receive buffers.
// It also owns the sending side (handshake requests and voice datagrams, GUI thread).
//
// Only datagrams from the server's address and UDP port are the server's; everything else,
// and whatever of the server's fails validation, is dropped and counted (Dropped). Junk never
// holds the reader up: it goes straight on to the next datagram, however fast they come.
class TUDPreader : public TNetThread {
  public:
    static constexpr int ReceiveTimeoutMs = 500;
    // After a datagram of the server, the reader waits this long and then takes all that has
    // arrived.
    static constexpr int GatherMs = 40;
    // After a failure of the socket itself, the reader waits this long before it tries again.
    static constexpr int FailurePauseMs = 40;

    // sessionId: the session's private id, read whenever a receive datagram is created.
    TUDPreader(TUdpSocket& socket, TVoiceBufferList& voice,
               const std::atomic<std::uint16_t>& sessionId);
    ~TUDPreader() override;

    void Terminate() override;

    // Sends the next handshake request and clears the reply flag.
    void SendHello();
    bool ReplySeen() const { return reply_.load(std::memory_order_acquire); }
    // Waits up to timeoutMs for the reply to the current request.
    bool WaitReply(int timeoutMs);
    std::uint8_t HandshakeCounter() const { return counter_.load(std::memory_order_acquire); }

    // Sends one voice datagram from the given speaker; payloads that would make it longer
    // than 1024 bytes are skipped. Send failures are swallowed.
    void SendVoiceDatagram(std::uint8_t playerId, const void* payload, std::size_t size);
    std::uint32_t Sequence() const { return sequence_.load(std::memory_order_relaxed); }

    // From now on this thread watches the server (TServerWatch): it sends the handshake
    // requests that keep a quiet session checked and, once the server counts as not
    // answering, sets ServerSilent and calls onSilent once (on this thread). Called by the
    // owner once the session is connected.
    void WatchServer(std::function<void()> onSilent);
    bool ServerSilent() const { return silent_.load(std::memory_order_acquire); }

    // One received datagram of the server's address and port, as the thread handles it:
    // validation, handshake, delivery. Returns false for junk, which it drops and counts as
    // Invalid.
    bool HandleDatagram(TUDPPacketPtr packet);
    // What was dropped so far. Safe from any thread.
    TDroppedDatagrams Dropped() const;

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "voice-reader"; }

  private:
    void HandleHandshake(const TUDPPacket& packet);
    // Receives and handles one datagram (timeoutMs 0: only one already waiting): Taken (the
    // server's, handled), Dropped (junk), None (nothing came) or Failed (the socket raised).
    // Errors are swallowed: one bad datagram must not stop the reader.
    enum class TReceived { Taken, Dropped, None, Failed };
    TReceived ReceiveOne(TUDPPacketPtr& packet, int timeoutMs);
    void Pause(int ms);
    void CheckServer();

    TUdpSocket& socket_;
    TVoiceBufferList& voice_;
    const std::atomic<std::uint16_t>& sessionId_;
    std::atomic<bool> reply_{false};
    std::atomic<std::uint8_t> counter_{0};
    std::atomic<std::uint32_t> sequence_{0};
    std::mutex replyLock_;
    std::condition_variable replyWake_;
    // The watch is this thread's alone once watching_ is set; onSilent_ is written before.
    TServerWatch watch_;
    std::function<void()> onSilent_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> silent_{false};
    std::atomic<std::uint64_t> oversize_{0};
    std::atomic<std::uint64_t> stranger_{0};
    std::atomic<std::uint64_t> invalid_{0};
    std::mutex pauseLock_;
    std::condition_variable pauseWake_;
};

}  // namespace orvane
