#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "net/MemBuffer.h"

namespace orvane {

// Frame queue between the network threads and the session: many producers, one consumer.
// The wake event is manual-reset, as the consumer's protocol relies on: it is cleared only
// by a Get that had to wait, so a Get may wake for items already taken and report nothing.
class TAsyncBuffer {
  public:
    enum Kind : int { GotFrame = 0, GotEnd = 1, NotYet = 2, Nothing = 3 };

    // timeoutMs < 0 waits without limit.
    explicit TAsyncBuffer(int timeoutMs);
    ~TAsyncBuffer();
    TAsyncBuffer(const TAsyncBuffer&) = delete;
    TAsyncBuffer& operator=(const TAsyncBuffer&) = delete;

    void Open();
    // Queues the frame while active; otherwise the frame is released.
    void Put(TFrame frame);
    // Leaves one end marker behind the queued frames; only the first Close of an open
    // queue does.
    void Close();
    // true with a frame, true without one (nothing within the timeout), false at the
    // end marker.
    bool Get(int& kind, TFrame& frame) { return GetFor(kind, frame, timeoutMs_); }
    // Get with its own time-out (< 0 waits without limit).
    bool GetFor(int& kind, TFrame& frame, int timeoutMs);
    // Whether a frame or the end marker waits: a Get would not block.
    bool Pending() const;

    // A producer that respects these waits in WaitForRoom while the queue holds more.
    void SetLimits(std::size_t maxFrames, std::size_t maxBytes);
    // Blocks while the queue is over its limits; false once the queue is no longer active.
    bool WaitForRoom();
    std::size_t QueuedFrames() const;
    std::size_t QueuedBytes() const;

    int Timeout() const { return timeoutMs_; }
    bool Active() const;

  private:
    struct TItem {
        int Kind;
        TFrame Frame;
    };
    bool TryPop(int& kind, TFrame& frame);

    bool Full() const { return frames_ > maxFrames_ || bytes_ > maxBytes_; }

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable room_;
    std::size_t frames_ = 0, bytes_ = 0;
    std::size_t maxFrames_ = SIZE_MAX, maxBytes_ = SIZE_MAX;
    bool signalled_ = false;
    bool active_ = false;
    int timeoutMs_;
    std::deque<TItem> items_;
};

}  // namespace orvane
