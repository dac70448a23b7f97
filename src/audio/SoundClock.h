#pragma once

#include <chrono>

namespace orvane {

// The clock sound is timed on: a capture stream says when a period was recorded, a playback
// stream when it will be heard, so that what is played and what the microphone picks up can be
// lined up.
using TSoundClock = std::chrono::steady_clock;

}  // namespace orvane
