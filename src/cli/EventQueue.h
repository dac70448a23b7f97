#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::cli {

// What other threads hand to the thread that owns the session.
struct TLoopEvent {
    enum TKind {
        Line,         // a line of standard input
        InputEnd,     // standard input has ended
        SessionData,  // the network session has queued an incoming message
        Quit,         // SIGINT or SIGTERM
        Audio,        // a sound device has completed buffers or a failure to report
    };
    TKind Kind = Line;
    std::string Text;
};

// A thread-safe queue with a timed wait; held through shared_ptr by the threads that feed it,
// so a feeder blocked in read() or sigwait() at exit never posts into a freed object.
class TEventQueue {
  public:
    void Post(TLoopEvent e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        cond_.notify_one();
    }

    // The next event, waiting until the deadline at most.
    std::optional<TLoopEvent> WaitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        cond_.wait_until(lock, deadline, [&] { return !events_.empty(); });
        return PopLocked();
    }

    // The next event, waiting as long as it takes.
    TLoopEvent Wait() {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [&] { return !events_.empty(); });
        return *PopLocked();
    }

    std::optional<TLoopEvent> TryPop() {
        std::lock_guard lock(mutex_);
        return PopLocked();
    }

  private:
    std::optional<TLoopEvent> PopLocked() {
        if (events_.empty()) return std::nullopt;
        TLoopEvent e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<TLoopEvent> events_;
};

}  // namespace orvane::cli
