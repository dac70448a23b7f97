/*
 * Keeps one receive buffer per player behind a single mutex and routes each arriving voice
 * datagram either to an attached feed or into its speaker's buffer. Every Open, Close and CloseAll
 * is repeated to the feed so it stays in step, and PullAll drains one due datagram per buffer
 * under the same lock.
 */
#include "net/VoiceBufferList.h"

namespace orvane {

// The old feed is told to close everything before the new one gets an Open for each existing
// buffer, in list order.
void TVoiceBufferList::SetFeed(TVoiceFeed* feed) {
    std::lock_guard g(lock_);
    if (feed_) feed_->CloseAll();
    feed_ = feed;
    if (feed_)
        for (auto& b : buffers_) feed_->Open(b->Player());
}

void TVoiceBufferList::Open(PlayerId player) {
    // The buffer is allocated before the lock is taken, keeping that work out of the locked
    // section.
    auto buffer = std::make_unique<TUDPBuffer>(Capacity, Depth, player);
    std::lock_guard g(lock_);
    buffers_.push_back(std::move(buffer));
    if (feed_) feed_->Open(player);
}

void TVoiceBufferList::Close(PlayerId player) {
    // Declared before the lock guard, so the removed buffer is destroyed after the lock is
    // released rather than while it is held.
    std::unique_ptr<TUDPBuffer> doomed;
    std::lock_guard g(lock_);
    for (auto it = buffers_.begin(); it != buffers_.end(); ++it) {
        if ((*it)->Player() == player) {
            doomed = std::move(*it);
            buffers_.erase(it);
            if (feed_) feed_->Close(player);
            return;
        }
    }
}

void TVoiceBufferList::CloseAll() {
    std::lock_guard g(lock_);
    buffers_.clear();
    if (feed_) feed_->CloseAll();
}

bool TVoiceBufferList::Deliver(TUDPPacketPtr packet) {
    std::lock_guard g(lock_);
    for (auto& b : buffers_) {
        if (b->Player() == packet->hPlayerId()) {
            if (feed_) {
                feed_->Deliver(packet->hPlayerId(), packet->hSequence(), packet->Payload(),
                               packet->PayloadSize());
                return true;
            }
            b->AddPacket(std::move(packet));
            return true;
        }
    }
    return false;
}

void TVoiceBufferList::PullAll(std::vector<TUDPPacketPtr>& out) {
    std::lock_guard g(lock_);
    for (auto& b : buffers_)
        if (auto p = b->PullPacket()) out.push_back(std::move(p));
}

int TVoiceBufferList::Count() const {
    std::lock_guard g(lock_);
    return static_cast<int>(buffers_.size());
}

int TVoiceBufferList::HeldBy(PlayerId player) const {
    std::lock_guard g(lock_);
    for (auto& b : buffers_)
        if (b->Player() == player) return b->Held();
    return -1;
}

}  // namespace orvane
