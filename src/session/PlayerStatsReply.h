#pragma once

#include <cstdint>
#include <string>

namespace orvane {

// One player's statistics as the server reports them (the wire layout is in net/Records.h).
struct TPlayerStatsReply {
    std::uint32_t ConnectedMs = 0;
    float PacketLoss = 0;  // percent
    std::uint32_t IdleMs = 0;
    std::uint16_t PingMs = 0;
    std::uint16_t UdpPort = 0;
    std::string Address;  // at most 15 characters
    std::uint32_t UdpPacketsSent = 0;
    std::uint32_t UdpBytesSent = 0;
    std::uint32_t UdpPacketsReceived = 0;
    std::uint32_t UdpBytesReceived = 0;
    std::uint32_t TcpPacketsSent = 0;
    std::uint32_t TcpBytesSent = 0;
    std::uint32_t TcpPacketsReceived = 0;
    std::uint32_t TcpBytesReceived = 0;
    std::uint8_t PlayerId = 0;
};

}  // namespace orvane
