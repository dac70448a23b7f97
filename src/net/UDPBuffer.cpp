#include "net/UDPBuffer.h"

#include <utility>

namespace orvane {

TUDPBuffer::TUDPBuffer(int capacity, int depth, PlayerId player)
    : capacity_(capacity > 0 ? capacity : 1), depth_(depth), player_(player), slots_(capacity_) {}

void TUDPBuffer::AddPacket(TUDPPacketPtr packet) {
    if (!packet) return;
    std::lock_guard g(lock_);
    // Numbers are 32 bits and wrap: each is read as the one nearest the window (never below 0),
    // so a speaker goes on past 2^32 and a number from before the wrap is late.
    constexpr std::int64_t Wrap = std::int64_t{1} << 32;
    std::int64_t s = (base_ & ~(Wrap - 1)) + packet->hSequence();
    if (s - base_ > Wrap / 2 && s >= Wrap)
        s -= Wrap;
    else if (base_ - s > Wrap / 2)
        s += Wrap;
    if (s >= base_ + capacity_ && held_ == 0) {
        base_ = s - (depth_ - 1);
        horizon_ = base_;
    }
    if (s < base_ || s >= base_ + capacity_) return;
    auto& slot = slots_[static_cast<std::size_t>(s - base_)];
    if (slot) return;  // duplicate
    slot = std::move(packet);
    ++held_;
}

TUDPPacketPtr TUDPBuffer::PullPacket() {
    std::lock_guard g(lock_);
    if (held_ > 0) ++horizon_;
    if (!primed_) primed_ = base_ + depth_ - 1 <= horizon_;
    if (!primed_) return nullptr;
    TUDPPacketPtr result = std::move(slots_[0]);
    if (result) --held_;
    for (std::size_t i = 1; i < slots_.size(); ++i) slots_[i - 1] = std::move(slots_[i]);
    ++base_;
    primed_ = held_ > 0;
    if (!primed_) horizon_ = base_;
    return result;
}

std::int64_t TUDPBuffer::Base() const {
    std::lock_guard g(lock_);
    return base_;
}
bool TUDPBuffer::Primed() const {
    std::lock_guard g(lock_);
    return primed_;
}
int TUDPBuffer::Held() const {
    std::lock_guard g(lock_);
    return held_;
}

}  // namespace orvane
