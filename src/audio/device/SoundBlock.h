#pragma once

#include <cstdint>

namespace orvane {

// A block of the owner's memory that a capture stream fills or a playback stream plays. The
// stream holds it from being queued until it is posted back; the owner keeps the memory alive
// that long.
struct TSoundBlock {
    std::uint8_t* Data = nullptr;
    std::uint32_t Size = 0;    // bytes
    std::uint32_t Filled = 0;  // bytes recorded so far (capture)
    // Capture through a pipeline: the frame's level and whether it is to be sent; Level is -1
    // when the block holds no processed frame.
    std::int32_t Level = -1;
    bool Sent = false;
};

}  // namespace orvane
