/*
 * Runs one service thread that sleeps on the atomic flag and calls the notifier when woken; with
 * no notifier no thread starts and Signal returns at once.
 */
#include "audio/device/Waker.h"

#include <pthread.h>

namespace orvane {

TWaker::TWaker(TNotifier notifier) : notifier_(std::move(notifier)) {
    if (notifier_)
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "sound-waker");
            Run();
        });
}

TWaker::~TWaker() {
    stop_.store(true, std::memory_order_release);
    signalled_.store(true, std::memory_order_release);
    signalled_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void TWaker::Signal() noexcept {
    if (!notifier_) return;
    signalled_.store(true, std::memory_order_release);
    signalled_.notify_one();
}

void TWaker::Run() {
    for (;;) {
        signalled_.wait(false, std::memory_order_acquire);
        signalled_.store(false, std::memory_order_relaxed);
        if (stop_.load(std::memory_order_acquire)) return;
        // pending_ stays set until Rearm, so signals before the owner pumps collapse into one
        // call.
        if (!pending_.exchange(true, std::memory_order_acq_rel)) notifier_();
    }
}

}  // namespace orvane
