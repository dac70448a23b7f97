#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

#include "net/AsyncBuffer.h"
#include "net/NetThread.h"

namespace orvane {

class TTcpConnection;

// Control reader: cuts frames out of the TCP stream and queues them, and posts a notice when
// none is pending. On any failure it closes its queue (the end marker) and posts once more.
// While the queue holds more than its limits it reads nothing, so TCP slows the server down
// and a server cannot make the client's memory grow without bound.
class TTCPreader : public TNetThread {
  public:
    static constexpr int QueueTimeoutMs = 5000;
    static constexpr std::size_t MaxQueuedFrames = 4096;
    static constexpr std::size_t MaxQueuedBytes = 1024 * 1024;

    TTCPreader(TTcpConnection& connection, std::function<void()> post);
    ~TTCPreader() override;

    TAsyncBuffer& Queue() { return queue_; }
    // The owner has taken the pending notice; the next queued frame posts a new one.
    void NoticeTaken() { noticePending_.store(false, std::memory_order_release); }
    // Posts a notice unless one is pending. Safe from any thread.
    void Notify();

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "control-reader"; }

  private:
    TTcpConnection& connection_;
    std::function<void()> post_;
    std::atomic<bool> noticePending_{false};
    TAsyncBuffer queue_{QueueTimeoutMs};
};

// Control writer: sends queued frames in order until its queue is closed.
class TTCPWriter : public TNetThread {
  public:
    explicit TTCPWriter(TTcpConnection& connection);
    ~TTCPWriter() override;

    TAsyncBuffer& Queue() { return queue_; }

  protected:
    void Execute() override;
    const char* ThreadName() const override { return "control-writer"; }

  private:
    TTcpConnection& connection_;
    TAsyncBuffer queue_{-1};
};

}  // namespace orvane
