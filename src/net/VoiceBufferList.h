#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "net/UDPBuffer.h"
#include "session/VoiceFeed.h"

namespace orvane {

// The session's receive buffers, one per other player, in creation order. Its lock is
// always taken before a buffer's own lock.
class TVoiceBufferList {
  public:
    static constexpr int Capacity = 16;
    static constexpr int Depth = 3;

    // With a feed, voice of players with a buffer goes to it as it arrives and the buffers stay
    // empty; the feed sees every Open and Close. Taken under the list lock, so no delivery
    // reaches a feed after it was replaced.
    void SetFeed(TVoiceFeed* feed);
    void Open(PlayerId player);
    // Removes the first buffer of that player; nothing if there is none.
    void Close(PlayerId player);
    void CloseAll();
    // Files a voice datagram in its speaker's buffer; false when it was dropped.
    bool Deliver(TUDPPacketPtr packet);
    // One PullPacket per buffer, in list order; the datagrams due are appended to out.
    void PullAll(std::vector<TUDPPacketPtr>& out);
    int Count() const;
    // Datagrams held by the first buffer of that player, or -1 when it has none.
    int HeldBy(PlayerId player) const;

  private:
    mutable std::mutex lock_;
    TVoiceFeed* feed_ = nullptr;
    std::vector<std::unique_ptr<TUDPBuffer>> buffers_;
};

}  // namespace orvane
