/*
 * Converts the player statistics reply between its struct and the wire frame. Decode reads each
 * field at its fixed offset and EncodePayload writes it back, both through the byte helpers below,
 * so the order is little-endian on any host. Bytes 0..7 are the header, which neither function
 * touches.
 */
#include "session/PlayerStats.h"

#include <algorithm>
#include <cstring>

namespace orvane {
namespace {

// Lowest byte first: the bytes 01 02 00 00 give 0x0201 = 513.
std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
std::uint16_t Get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

}  // namespace

TPlayerStatsReply TPlayerStatsReply::Decode(const std::uint8_t* f) {
    TPlayerStatsReply r;
    r.ConnectedMs = Get32(f + 8);
    std::uint32_t lossBits = Get32(f + 12);
    // The float travels as its raw 32 bits, copied without numeric conversion, so the percent
    // comes back bit for bit.
    std::memcpy(&r.PacketLoss, &lossBits, 4);
    r.IdleMs = Get32(f + 16);
    r.PingMs = Get16(f + 20);
    r.UdpPort = Get16(f + 22);
    // Capping the length byte at 15 keeps the copy inside the address text, bytes 25..39.
    std::size_t len = std::min<std::size_t>(f[24], 15);
    r.Address.assign(reinterpret_cast<const char*>(f + 25), len);
    r.UdpPacketsSent = Get32(f + 40);
    r.UdpBytesSent = Get32(f + 44);
    r.UdpPacketsReceived = Get32(f + 48);
    r.UdpBytesReceived = Get32(f + 52);
    r.TcpPacketsSent = Get32(f + 56);
    r.TcpBytesSent = Get32(f + 60);
    r.TcpPacketsReceived = Get32(f + 64);
    r.TcpBytesReceived = Get32(f + 68);
    r.PlayerId = f[72];
    return r;
}

void TPlayerStatsReply::EncodePayload(std::uint8_t* f) const {
    std::memset(f + 8, 0, Size - 8);
    Put32(f + 8, ConnectedMs);
    std::uint32_t lossBits;
    std::memcpy(&lossBits, &PacketLoss, 4);
    Put32(f + 12, lossBits);
    Put32(f + 16, IdleMs);
    Put16(f + 20, PingMs);
    Put16(f + 22, UdpPort);
    std::size_t len = std::min<std::size_t>(Address.size(), 15);
    f[24] = std::uint8_t(len);
    std::memcpy(f + 25, Address.data(), len);
    Put32(f + 40, UdpPacketsSent);
    Put32(f + 44, UdpBytesSent);
    Put32(f + 48, UdpPacketsReceived);
    Put32(f + 52, UdpBytesReceived);
    Put32(f + 56, TcpPacketsSent);
    Put32(f + 60, TcpBytesSent);
    Put32(f + 64, TcpPacketsReceived);
    Put32(f + 68, TcpBytesReceived);
    f[72] = PlayerId;
}

}  // namespace orvane
