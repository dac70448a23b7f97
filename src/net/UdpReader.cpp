#include "net/UdpReader.h"

#include <chrono>

#include "net/Protocol.h"
#include "net/Socket.h"
#include "net/VoiceBufferList.h"

namespace orvane {
namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TUDPreader::TUDPreader(TUdpSocket& socket, TVoiceBufferList& voice,
                       const std::atomic<std::uint16_t>& sessionId)
    : socket_(socket), voice_(voice), sessionId_(sessionId) {}

TUDPreader::~TUDPreader() {
    Terminate();
    WaitFor();
}

void TUDPreader::Terminate() {
    TNetThread::Terminate();
    { std::lock_guard g(pauseLock_); }
    pauseWake_.notify_all();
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

bool TUDPreader::HandleDatagram(TUDPPacketPtr packet) {
    if (!IsValidPacket(*packet)) {
        invalid_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (watch_.Started()) watch_.Heard(NowMs());
    if (packet->hMagic() == proto::HandshakeMagic) {
        HandleHandshake(*packet);
        return true;
    }
    if (packet->hFlag() == 1) return true;  // valid, and dropped as the protocol says
    // Only whole encoded frames are decodable; anything else would be misread.
    if (packet->PayloadSize() != proto::EncodedFrameBytes) {
        invalid_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    voice_.Deliver(std::move(packet));
    return true;
}

TDroppedDatagrams TUDPreader::Dropped() const {
    TDroppedDatagrams d;
    d.Oversize = oversize_.load(std::memory_order_relaxed);
    d.Stranger = stranger_.load(std::memory_order_relaxed);
    d.Invalid = invalid_.load(std::memory_order_relaxed);
    return d;
}

TUDPreader::TReceived TUDPreader::ReceiveOne(TUDPPacketPtr& packet, int timeoutMs) {
    TUdpReceipt receipt;
    try {
        receipt = socket_.Receive(packet->Data(), packet->Capacity(), timeoutMs);
    } catch (...) {
        return TReceived::Failed;
    }
    switch (receipt.Kind) {
        case TUdpReceipt::TKind::None:
            return TReceived::None;
        case TUdpReceipt::TKind::Oversize:
            oversize_.fetch_add(1, std::memory_order_relaxed);
            return TReceived::Dropped;
        case TUdpReceipt::TKind::Stranger:
            stranger_.fetch_add(1, std::memory_order_relaxed);
            return TReceived::Dropped;
        case TUdpReceipt::TKind::Datagram:
            break;
    }
    packet->SetSize(receipt.Size);
    bool taken = false;
    try {
        taken = HandleDatagram(std::move(packet));
    } catch (...) {
    }
    packet = std::make_unique<TUDPPacket>(sessionId_.load(std::memory_order_acquire));
    return taken ? TReceived::Taken : TReceived::Dropped;
}

void TUDPreader::Pause(int ms) {
    std::unique_lock g(pauseLock_);
    pauseWake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return Terminated(); });
}

void TUDPreader::WatchServer(std::function<void()> onSilent) {
    onSilent_ = std::move(onSilent);
    watching_.store(true, std::memory_order_release);
}

void TUDPreader::CheckServer() {
    if (!watching_.load(std::memory_order_acquire)) return;
    const std::int64_t now = NowMs();
    if (!watch_.Started()) watch_.Start(now);
    switch (watch_.Tick(now)) {
        case TServerWatch::TAction::SendHello:
            try {
                SendHello();
            } catch (...) {
            }
            break;
        case TServerWatch::TAction::Silent:
            silent_.store(true, std::memory_order_release);
            if (onSilent_) onSilent_();
            break;
        case TServerWatch::TAction::None:
            break;
    }
}

void TUDPreader::Execute() {
    auto packet = std::make_unique<TUDPPacket>(sessionId_.load(std::memory_order_acquire));
    bool junk = false;  // junk was dropped since the last gathering pause
    while (!Terminated()) {
        // The first datagram after a quiet spell is handled at once.
        const TReceived first = ReceiveOne(packet, ReceiveTimeoutMs);
        CheckServer();
        if (first == TReceived::None) continue;
        if (first == TReceived::Dropped) {
            junk = true;
            continue;
        }
        if (first == TReceived::Failed) {
            // Keeps a broken socket from spinning the thread; the only reason to wait.
            Pause(FailurePauseMs);
            continue;
        }
        // In a busy room datagrams come every few milliseconds; taking what arrives during a
        // short pause in one go wakes this thread a few times per frame instead of once per
        // datagram, a delay that the playout buffer of 240 ms frames absorbs. While junk keeps
        // coming there is no pause: a flood would fill the socket's buffer meanwhile, and the
        // system would drop the talkers' frames that come after it.
        if (!junk) Pause(GatherMs);
        junk = false;
        while (!Terminated()) {
            const TReceived next = ReceiveOne(packet, 0);
            if (next == TReceived::None || next == TReceived::Failed) break;
            if (next == TReceived::Dropped) junk = true;
            // A flood that never lets up still leaves the watch its turn.
            CheckServer();
        }
    }
}

}  // namespace orvane
