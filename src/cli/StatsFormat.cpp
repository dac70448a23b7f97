#include "cli/StatsFormat.h"

#include <cstdio>

namespace orvane::cli {
namespace {

template <typename... A>
std::string Format(const char* fmt, A... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

std::string FormatDuration(std::uint32_t ms) {
    const std::uint32_t s = ms / 1000;
    const unsigned seconds = s % 60;
    const unsigned minutes = (s / 60) % 60;
    const unsigned hours = (s / 3600) % 24;
    const unsigned days = s / 60 / 60 / 24;
    if (days > 0) return Format("%uD:%2.2u:%2.2u:%2.2u", days, hours, minutes, seconds);
    return Format("%2.2u:%2.2u:%2.2u", hours, minutes, seconds);
}

std::string FormatByteCount(std::uint32_t n) {
    if (n < 1024) return std::to_string(n);
    if (n < 1048576) return Format("%4.1f K", n / 1024.0);
    if (n < 1073741824) return Format("%4.1f M", n / 1048576.0);
    return Format("%4.1f G", n / 1073741824.0);
}

std::string FormatPacketLoss(float percent) {
    return Format("%3.2f ", static_cast<double>(percent)) + "%";
}

std::string FormatCount(std::uint32_t count) {
    return std::to_string(static_cast<std::int32_t>(count));
}

nlohmann::json StatsJson(const TPlayerStatsReply& s, const std::string& name, bool showAddress) {
    nlohmann::json j;
    j["event"] = "stats";
    j["player"] = s.PlayerId;
    j["name"] = name;
    j["connected_ms"] = s.ConnectedMs;
    j["connected"] = FormatDuration(s.ConnectedMs);
    j["packet_loss"] = s.PacketLoss;
    j["packet_loss_text"] = FormatPacketLoss(s.PacketLoss);
    j["idle_ms"] = s.IdleMs;
    j["idle"] = FormatDuration(s.IdleMs);
    j["ping_ms"] = s.PingMs;
    j["ping"] = Format("%d ms", static_cast<int>(s.PingMs));
    if (showAddress) {
        j["address"] = s.Address;
        j["port"] = s.UdpPort;
        j["port_text"] = std::to_string(s.UdpPort);
    } else {
        j["address"] = "N/A";
        j["port_text"] = "N/A";
    }
    auto counter = [&](const char* key, std::uint32_t v, bool bytes) {
        j[key] = v;
        j[std::string(key) + "_text"] = bytes ? FormatByteCount(v) : FormatCount(v);
    };
    counter("udp_packets_sent", s.UdpPacketsSent, false);
    counter("udp_bytes_sent", s.UdpBytesSent, true);
    counter("udp_packets_received", s.UdpPacketsReceived, false);
    counter("udp_bytes_received", s.UdpBytesReceived, true);
    counter("tcp_packets_sent", s.TcpPacketsSent, false);
    counter("tcp_bytes_sent", s.TcpBytesSent, true);
    counter("tcp_packets_received", s.TcpPacketsReceived, false);
    counter("tcp_bytes_received", s.TcpBytesReceived, true);
    return j;
}

}  // namespace orvane::cli
