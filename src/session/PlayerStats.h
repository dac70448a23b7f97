#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane {

// The player statistics reply: a whole 73-byte frame of command 60, decoded.
// Integers on the wire are little-endian; the address is a 16-byte string field.
struct TPlayerStatsReply {
    static constexpr std::size_t Size = 73;

    std::uint32_t ConnectedMs = 0;     // offset 8
    float PacketLoss = 0;              // offset 12, percent
    std::uint32_t IdleMs = 0;          // offset 16
    std::uint16_t PingMs = 0;          // offset 20
    std::uint16_t UdpPort = 0;         // offset 22
    std::string Address;               // offset 24, at most 15 characters
    std::uint32_t UdpPacketsSent = 0;  // offset 40
    std::uint32_t UdpBytesSent = 0;
    std::uint32_t UdpPacketsReceived = 0;
    std::uint32_t UdpBytesReceived = 0;
    std::uint32_t TcpPacketsSent = 0;  // offset 56
    std::uint32_t TcpBytesSent = 0;
    std::uint32_t TcpPacketsReceived = 0;
    std::uint32_t TcpBytesReceived = 0;
    std::uint8_t PlayerId = 0;  // offset 72

    // Decodes the fields at their offsets from a frame of at least Size bytes (header included).
    static TPlayerStatsReply Decode(const std::uint8_t* frame);
    // Writes the payload fields (offsets 8..72) into a frame of at least Size bytes; the
    // 8-byte header is left to the caller.
    void EncodePayload(std::uint8_t* frame) const;
};

}  // namespace orvane
