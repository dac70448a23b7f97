#pragma once

#include <cstdint>
#include <string>

#include "session/PlayerStatsReply.h"

namespace orvane {

// The value texts of a player's statistics, as every front end shows them.
std::string FormatDuration(std::uint32_t ms);      // "01:02:03", "1D:01:01:01"
std::string FormatByteCount(std::uint32_t bytes);  // "1023", " 1.0 K", " 1.0 M", " 1.0 G"
std::string FormatPacketLoss(float percent);       // "0.00 %"
std::string FormatCount(std::uint32_t count);      // the counter taken as signed
std::string FormatPing(std::uint16_t ms);          // "12 ms"

// Every value text of one statistics reply.
struct TStatsTexts {
    std::string Name;
    std::string ConnectedTime;
    std::string PacketLoss;
    std::string IdleTime;
    std::string Ping;
    std::string Address;  // "N/A" unless the address may be shown
    std::string Port;     // "N/A" unless the address may be shown
    std::string UdpPacketsSent;
    std::string UdpBytesSent;
    std::string UdpPacketsReceived;
    std::string UdpBytesReceived;
    std::string TcpPacketsSent;
    std::string TcpBytesSent;
    std::string TcpPacketsReceived;
    std::string TcpBytesReceived;
};

// name: the player's name as the session knows it. showAddress: the user is an administrator;
// nobody else sees another player's address and port.
TStatsTexts StatsTexts(const TPlayerStatsReply& stats, const std::string& name, bool showAddress);

}  // namespace orvane
