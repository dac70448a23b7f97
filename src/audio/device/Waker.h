#pragma once

#include <atomic>
#include <thread>

#include "audio/device/SoundBackend.h"

namespace orvane {

// Turns signals from the audio callback into calls of the owner's notifier. Signal only raises
// a flag and wakes the service thread, so the callback never waits; the service thread calls
// the notifier, at most once until the owner pumps (Rearm).
class TWaker {
  public:
    explicit TWaker(TNotifier notifier);
    ~TWaker();
    TWaker(const TWaker&) = delete;
    TWaker& operator=(const TWaker&) = delete;

    void Signal() noexcept;
    // The owner is pumping: the next signal notifies again.
    void Rearm() noexcept { pending_.store(false, std::memory_order_release); }

  private:
    void Run();

    TNotifier notifier_;
    std::atomic<bool> signalled_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> pending_{false};
    std::thread thread_;
};

}  // namespace orvane
