#pragma once

#include <cstddef>
#include <cstdint>

#include "session/Types.h"

namespace orvane {

// Where a session hands the other players' voice frames as they arrive, in place of its own
// receive buffers: a playout that the playback device pulls from. Deliver is called from the
// session's datagram thread, everything else from its owner.
class TVoiceFeed {
  public:
    virtual ~TVoiceFeed() = default;
    virtual void Open(PlayerId player) = 0;
    virtual void Close(PlayerId player) = 0;
    virtual void CloseAll() = 0;
    virtual void Deliver(PlayerId player, std::uint32_t sequence, const std::uint8_t* payload,
                         std::size_t size) = 0;
    virtual void SetPlayerGain(PlayerId player, float gain) = 0;
    virtual void SetOutputGain(float gain) = 0;
    // The players heard since the last call.
    virtual TPlayerSet TakeTalking() = 0;
};

}  // namespace orvane
