#include "audio/device/Waker.h"

#include <pthread.h>

#include <cerrno>

namespace orvane {

TWaker::TWaker(TNotifier notifier) : notifier_(std::move(notifier)) {
    sem_init(&semaphore_, 0, 0);
    if (notifier_)
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "sound-waker");
            Run();
        });
}

TWaker::~TWaker() {
    stop_.store(true, std::memory_order_release);
    sem_post(&semaphore_);
    if (thread_.joinable()) thread_.join();
    sem_destroy(&semaphore_);
}

void TWaker::Signal() noexcept {
    if (notifier_) sem_post(&semaphore_);
}

void TWaker::Run() {
    for (;;) {
        while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
        }
        if (stop_.load(std::memory_order_acquire)) return;
        if (!pending_.exchange(true, std::memory_order_acq_rel)) notifier_();
    }
}

}  // namespace orvane
