/*
 * Turns the numbers of one statistics reply into display texts. Each formatter writes through
 * snprintf into a 64-byte buffer, and StatsText fills one text per field.
 */
#include "session/StatsText.h"

#include <cstdio>

namespace orvane {
namespace {

template <typename... A>
std::string Format(const char* fmt, A... args) {
    char buf[64];
    // snprintf stops at 63 characters and always terminates the buffer.
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

std::string FormatDuration(std::uint32_t ms) {
    const std::uint32_t s = ms / 1000;
    // 90061000 ms gives s = 90061: 1 day, 1 hour, 1 minute and 1 second, shown as "1D:01:01:01".
    // Precision 2 pads each part with zeros.
    const unsigned seconds = s % 60;
    const unsigned minutes = (s / 60) % 60;
    const unsigned hours = (s / 3600) % 24;
    const unsigned days = s / 60 / 60 / 24;
    if (days > 0) return Format("%uD:%2.2u:%2.2u:%2.2u", days, hours, minutes, seconds);
    return Format("%2.2u:%2.2u:%2.2u", hours, minutes, seconds);
}

std::string FormatByteCount(std::uint32_t n) {
    if (n < 1024) return std::to_string(n);
    // Each unit starts at 1024 of the one below. 1536 bytes gives " 1.5 K", with width 4 padding
    // by a space.
    if (n < 1048576) return Format("%4.1f K", n / 1024.0);
    if (n < 1073741824) return Format("%4.1f M", n / 1048576.0);
    return Format("%4.1f G", n / 1073741824.0);
}

std::string FormatPacketLoss(float percent) {
    // The sign is appended rather than written as %% in the format, so 1.5 gives "1.50 %".
    return Format("%3.2f ", static_cast<double>(percent)) + "%";
}

std::string FormatCount(std::uint32_t count) {
    // A counter at or above 2^31 shows as negative: 4294967295 becomes "-1".
    return std::to_string(static_cast<std::int32_t>(count));
}

std::string FormatPing(std::uint16_t ms) { return Format("%d ms", static_cast<int>(ms)); }

TStatsTexts StatsTexts(const TPlayerStatsReply& s, const std::string& name, bool showAddress) {
    TStatsTexts t;
    t.Name = name;
    t.ConnectedTime = FormatDuration(s.ConnectedMs);
    t.PacketLoss = FormatPacketLoss(s.PacketLoss);
    t.IdleTime = FormatDuration(s.IdleMs);
    t.Ping = FormatPing(s.PingMs);
    t.Address = showAddress ? s.Address : "N/A";
    t.Port = showAddress ? std::to_string(s.UdpPort) : "N/A";
    t.UdpPacketsSent = FormatCount(s.UdpPacketsSent);
    t.UdpBytesSent = FormatByteCount(s.UdpBytesSent);
    t.UdpPacketsReceived = FormatCount(s.UdpPacketsReceived);
    t.UdpBytesReceived = FormatByteCount(s.UdpBytesReceived);
    t.TcpPacketsSent = FormatCount(s.TcpPacketsSent);
    t.TcpBytesSent = FormatByteCount(s.TcpBytesSent);
    t.TcpPacketsReceived = FormatCount(s.TcpPacketsReceived);
    t.TcpBytesReceived = FormatByteCount(s.TcpBytesReceived);
    return t;
}

}  // namespace orvane
