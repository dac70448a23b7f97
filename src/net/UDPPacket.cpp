/*
 * Holds received datagrams and checks their headers. Rejection reasons go to a trace hook that can
 * be set from any thread.
 */
#include "net/UDPPacket.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "net/Protocol.h"

namespace orvane {

namespace {
std::atomic<TPacketTrace> g_trace{nullptr};

// Always returns false, so each check in IsValidPacket can return its result directly.
bool Reject(const char* reason) {
    if (TPacketTrace t = g_trace.load(std::memory_order_relaxed)) t(reason);
    return false;
}
}  // namespace

void SetPacketTrace(TPacketTrace trace) { g_trace.store(trace, std::memory_order_relaxed); }

TUDPPacket::TUDPPacket(std::uint16_t sessionId, const void* data, std::size_t size)
    : sessionId_(sessionId), bytes_(std::max<std::size_t>(size, 16)), size_(size) {
    if (size) std::memcpy(bytes_.data(), data, size);
}

void TUDPPacket::SetSize(std::size_t size) { size_ = std::min(size, bytes_.size()); }

std::uint16_t TUDPPacket::hMagic() const { return proto::Get16(bytes_.data()); }
std::uint16_t TUDPPacket::hPrivateSessionId() const { return proto::Get16(bytes_.data() + 2); }
std::uint16_t TUDPPacket::Hlength() const { return proto::Get16(bytes_.data() + 4); }
std::uint32_t TUDPPacket::hSequence() const { return proto::Get32(bytes_.data() + 8); }
std::uint32_t TUDPPacket::hCrc() const { return proto::Get32(bytes_.data() + 12); }

bool IsValidPacket(TUDPPacket& p) {
    const std::size_t size = p.Size();
    // The length is checked first because every later check reads header bytes.
    if (size < proto::HandshakeSize || p.Capacity() < proto::HandshakeSize)
        return Reject("Got a to short packet");
    const std::uint16_t magic = p.hMagic();
    if (magic != proto::HandshakeMagic && magic != proto::FrameMagic)
        return Reject("Invalid Magic number");
    // The header's length field must match the received size exactly.
    if (size != p.Hlength()) return Reject("Packet size does not match Hlength");
    if (p.hPrivateSessionId() != p.SessionId())
        return Reject("packet with wrong hPrivateSessionId");
    if (magic == proto::FrameMagic) {
        if (p.hFlag() >= 2) return Reject("packet with invalid hFlag");
        // The checksum field of a voice datagram must lie inside it.
        if (size < proto::VoiceHeaderSize) return Reject("Got a to short packet");
        // The checksum is computed with its own field set to zero. The field is not restored, so
        // it reads 0 after validation.
        std::uint32_t kept = p.hCrc();
        proto::Put32(p.Data() + 12, 0);
        if (proto::CalcCRC(p.Data(), size) != kept) return Reject("packet with invalid CRC");
    }
    return true;
}

}  // namespace orvane
