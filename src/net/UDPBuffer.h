#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "net/UDPPacket.h"
#include "session/Types.h"

namespace orvane {

// One speaker's jitter buffer: voice datagrams filed by sequence number, released one per
// pull after a short pre-buffering delay. Sequence arithmetic is done in 64 bits so that
// numbers near 2^32 do not overflow, and a speaker whose numbers wrap past 2^32 goes on.
class TUDPBuffer {
  public:
    TUDPBuffer(int capacity, int depth, PlayerId player);
    TUDPBuffer(const TUDPBuffer&) = delete;
    TUDPBuffer& operator=(const TUDPBuffer&) = delete;

    // Files the datagram or releases it (late, too far ahead, duplicate).
    void AddPacket(TUDPPacketPtr packet);
    // The datagram due now, or nullptr (pre-buffering, or that number never arrived).
    TUDPPacketPtr PullPacket();

    PlayerId Player() const { return player_; }

    // For inspection in tests.
    std::int64_t Base() const;
    bool Primed() const;
    int Held() const;

  private:
    const int capacity_;
    const int depth_;
    const PlayerId player_;
    mutable std::mutex lock_;
    std::int64_t base_ = 0;
    std::int64_t horizon_ = 0;
    bool primed_ = false;
    int held_ = 0;
    std::vector<TUDPPacketPtr> slots_;
};

}  // namespace orvane
