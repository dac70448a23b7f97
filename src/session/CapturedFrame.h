#pragma once

#include <cstdint>

namespace orvane {

// One voice frame as the capture pipeline hands it to the session: cleaned, and scaled when it
// is to be sent, with the level the meter shows and the gate's decision.
struct TCapturedFrame {
    const std::int16_t* Samples = nullptr;  // Count samples, valid during the call
    int Count = 0;
    std::uint16_t Level = 0;  // of the cleaned frame, before the gain
    bool Sent = false;        // the gate let it through: Samples are what is to be sent
};

}  // namespace orvane
