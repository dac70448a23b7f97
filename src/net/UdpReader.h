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

// Datagram reader: validates what arrives on the UDP socket, answers the server's
// handshake requests, notes replies to our own, and files voice in the receive buffers.
// It also owns the sending side (handshake requests and voice datagrams, GUI thread).
class TUDPreader : public TNetThread {
  public:
    static constexpr int ReceiveTimeoutMs = 500;
    // After a datagram, the reader waits this long and then takes all that has arrived.
    static constexpr int GatherMs = 40;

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

    // One received datagram, as the thread handles it: validation, handshake, delivery.
    void HandleDatagram(TUDPPacketPtr packet);

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "voice-reader"; }

  private:
    void HandleHandshake(const TUDPPacket& packet);
    // Receives and handles one datagram (timeoutMs 0: only one already waiting). Errors are
    // swallowed: one bad datagram must not stop the reader.
    enum class TReceived { Handled, None, Failed };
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
    std::mutex pauseLock_;
    std::condition_variable pauseWake_;
};

}  // namespace orvane
