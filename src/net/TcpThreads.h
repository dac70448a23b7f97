#pragma once

#include <functional>

#include "net/AsyncBuffer.h"
#include "net/NetThread.h"

namespace orvane {

class TTcpConnection;

// Control reader: cuts frames out of the TCP stream, queues them and posts one notice per
// frame. On any failure it closes its queue (the end marker) and posts once more.
class TTCPreader : public TNetThread {
  public:
    static constexpr int QueueTimeoutMs = 5000;

    TTCPreader(TTcpConnection& connection, std::function<void()> post);
    ~TTCPreader() override;

    TAsyncBuffer& Queue() { return queue_; }

  protected:
    void Execute() override;

  private:
    TTcpConnection& connection_;
    std::function<void()> post_;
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

  private:
    TTcpConnection& connection_;
    TAsyncBuffer queue_{-1};
};

}  // namespace orvane
