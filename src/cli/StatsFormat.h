#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "session/PlayerStatsReply.h"
#include "session/StatsText.h"

namespace orvane::cli {

// Every field of the reply, raw and formatted. Address and port are given only when
// showAddress (the user is an administrator); otherwise their texts are "N/A".
nlohmann::json StatsJson(const TPlayerStatsReply& stats, const std::string& name, bool showAddress);

}  // namespace orvane::cli
