#pragma once

#include <cstdint>

namespace orvane {

// The server's TCP port when none is given; voice datagrams always go to the TCP port + 1.
inline constexpr std::uint16_t DefaultServerPort = 8765;

}  // namespace orvane
