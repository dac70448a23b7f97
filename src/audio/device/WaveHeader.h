#pragma once

#include <cstdint>

namespace orvane {

inline constexpr std::uint32_t WHDR_DONE = 0x01;
inline constexpr std::uint32_t WHDR_PREPARED = 0x02;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

// A buffer handed to a capture or playback device: the caller's memory and what the device
// did with it.
struct TWaveHdr {
    std::uint8_t* lpData = nullptr;
    std::uint32_t dwBufferLength = 0;
    std::uint32_t dwBytesRecorded = 0;
    std::uintptr_t dwUser = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwLoops = 0;
    TWaveHdr* lpNext = nullptr;
    std::uintptr_t reserved = 0;
};

}  // namespace orvane
