/*
 * Builds one "stats" JSON event from a player statistics reply, putting each raw number beside the
 * formatted text that StatsTexts makes for it.
 */
#include "cli/StatsFormat.h"

namespace orvane::cli {

nlohmann::json StatsJson(const TPlayerStatsReply& s, const std::string& name, bool showAddress) {
    const TStatsTexts t = StatsTexts(s, name, showAddress);
    nlohmann::json j;
    j["event"] = "stats";
    j["player"] = s.PlayerId;
    j["name"] = t.Name;
    j["connected_ms"] = s.ConnectedMs;
    j["connected"] = t.ConnectedTime;
    j["packet_loss"] = s.PacketLoss;
    j["packet_loss_text"] = t.PacketLoss;
    j["idle_ms"] = s.IdleMs;
    j["idle"] = t.IdleTime;
    j["ping_ms"] = s.PingMs;
    j["ping"] = t.Ping;
    j["address"] = t.Address;
    // The raw port is left out entirely unless showAddress, while "address" and "port_text" are
    // always present.
    if (showAddress) j["port"] = s.UdpPort;
    j["port_text"] = t.Port;
    // Writes the raw value under key and its text under key + "_text", for example
    // "udp_packets_sent" and "udp_packets_sent_text".
    auto counter = [&](const char* key, std::uint32_t v, const std::string& text) {
        j[key] = v;
        j[std::string(key) + "_text"] = text;
    };
    counter("udp_packets_sent", s.UdpPacketsSent, t.UdpPacketsSent);
    counter("udp_bytes_sent", s.UdpBytesSent, t.UdpBytesSent);
    counter("udp_packets_received", s.UdpPacketsReceived, t.UdpPacketsReceived);
    counter("udp_bytes_received", s.UdpBytesReceived, t.UdpBytesReceived);
    counter("tcp_packets_sent", s.TcpPacketsSent, t.TcpPacketsSent);
    counter("tcp_bytes_sent", s.TcpBytesSent, t.TcpBytesSent);
    counter("tcp_packets_received", s.TcpPacketsReceived, t.TcpPacketsReceived);
    counter("tcp_bytes_received", s.TcpBytesReceived, t.TcpBytesReceived);
    return j;
}

}  // namespace orvane::cli
