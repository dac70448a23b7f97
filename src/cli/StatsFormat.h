#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "session/PlayerStats.h"

namespace orvane::cli {

// The value texts of the player statistics, as the statistics window shows them.
std::string FormatDuration(std::uint32_t ms);      // "01:02:03", "1D:01:01:01"
std::string FormatByteCount(std::uint32_t bytes);  // "1023", " 1.0 K", " 1.0 M", " 1.0 G"
std::string FormatPacketLoss(float percent);       // "0.00 %"
std::string FormatCount(std::uint32_t count);      // the counter taken as signed

// Every field of the reply, raw and formatted. Address and port are given only when
// showAddress (the user is an administrator); otherwise their texts are "N/A".
nlohmann::json StatsJson(const TPlayerStatsReply& stats, const std::string& name, bool showAddress);

}  // namespace orvane::cli
