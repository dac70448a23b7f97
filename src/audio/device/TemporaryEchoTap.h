#pragma once

#include <atomic>

#include "audio/EchoReference.h"

namespace orvane {

// Temporary, until the one output stage hands what it plays to the route's echo reference: the
// playback callbacks hand what they fill (at 8000 Hz, not resampled) to the newest route's.
inline std::atomic<TEchoReference*> TemporaryEchoTap{nullptr};

}  // namespace orvane
