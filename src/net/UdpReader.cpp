#include "net/UdpReader.h"

#include <chrono>

#include "net/Protocol.h"
#include "net/Socket.h"
#include "net/VoiceBufferList.h"

namespace orvane {

TUDPreader::TUDPreader(TUdpSocket& socket, TVoiceBufferList& voice,
                       const std::atomic<std::uint16_t>& sessionId)
    : socket_(socket), voice_(voice), sessionId_(sessionId) {}

TUDPreader::~TUDPreader() {
    Terminate();
    WaitFor();
}

void TUDPreader::Terminate() {
    TNetThread::Terminate();
    socket_.Interrupt();
}

void TUDPreader::SendHello() {
    std::uint8_t c = static_cast<std::uint8_t>(counter_.load(std::memory_order_relaxed) + 1);
    if (c > 200) c = 1;
    counter_.store(c, std::memory_order_release);
    std::uint8_t buf[proto::HandshakeSize];
    proto::BuildHandshake(buf, sessionId_.load(std::memory_order_acquire), proto::HandshakeRequest,
                          c);
    reply_.store(false, std::memory_order_release);
    socket_.Send(buf, sizeof buf);
}

bool TUDPreader::WaitReply(int timeoutMs) {
    std::unique_lock g(replyLock_);
    return replyWake_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                               [this] { return ReplySeen(); });
}

void TUDPreader::SendVoiceDatagram(std::uint8_t playerId, const void* payload, std::size_t size) {
    if (size + proto::VoiceHeaderSize > proto::MaxDatagram) return;
    std::uint32_t seq = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::uint8_t buf[proto::MaxDatagram];
    std::size_t len = proto::BuildVoiceDatagram(buf, sessionId_.load(std::memory_order_acquire),
                                                playerId, seq, payload, size);
    try {
        socket_.Send(buf, len);
    } catch (...) {
    }
}

void TUDPreader::HandleHandshake(const TUDPPacket& p) {
    if (p.hFlag() == proto::HandshakeRequest) {
        std::uint8_t buf[proto::HandshakeSize];
        proto::BuildHandshake(buf, sessionId_.load(std::memory_order_acquire),
                              proto::HandshakeRequest, p.hCounter());
        try {
            socket_.Send(buf, sizeof buf);
        } catch (...) {
        }
    } else if (p.hFlag() == proto::HandshakeReply &&
               p.hCounter() == counter_.load(std::memory_order_acquire)) {
        {
            std::lock_guard g(replyLock_);
            reply_.store(true, std::memory_order_release);
        }
        replyWake_.notify_all();
    }
}

void TUDPreader::HandleDatagram(TUDPPacketPtr packet) {
    if (!IsValidPacket(*packet)) return;
    if (packet->hMagic() == proto::HandshakeMagic) {
        HandleHandshake(*packet);
        return;
    }
    if (packet->hFlag() == 1) return;
    // Only whole encoded frames are decodable; anything else would be misread.
    if (packet->PayloadSize() != proto::EncodedFrameBytes) return;
    voice_.Deliver(std::move(packet));
}

void TUDPreader::Execute() {
    auto packet = std::make_unique<TUDPPacket>(sessionId_.load(std::memory_order_acquire));
    while (!Terminated()) {
        try {
            std::size_t n = socket_.Receive(packet->Data(), packet->Capacity(), ReceiveTimeoutMs);
            if (n == 0) continue;
            packet->SetSize(n);
            HandleDatagram(std::move(packet));
            packet = std::make_unique<TUDPPacket>(sessionId_.load(std::memory_order_acquire));
        } catch (...) {
            packet = std::make_unique<TUDPPacket>(sessionId_.load(std::memory_order_acquire));
        }
    }
}

}  // namespace orvane
