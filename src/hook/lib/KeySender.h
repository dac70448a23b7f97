#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "hook/lib/KeyChannel.h"

namespace orvane::tapwick {

// Sends key events to the client's channel without ever blocking. With no client bound, events
// are dropped. While the client's queue is full they wait here, in order, up to PendingLimit
// events (the oldest go first, so the latest state of every key survives); the owner polls
// Handle() for writing while HasPending() and then calls Flush().
class TKeySender {
  public:
    static constexpr std::size_t PendingLimit = 1024;

    explicit TKeySender(std::string channelName);
    ~TKeySender();
    TKeySender(const TKeySender&) = delete;
    TKeySender& operator=(const TKeySender&) = delete;

    void Send(const TKeyEvent& event);
    void Flush();
    bool HasPending() const { return !pending_.empty(); }
    int Handle() const { return fd_; }
    std::uint64_t Dropped() const { return dropped_; }

  private:
    enum class TResult { Sent, Busy, NoClient };
    TResult TrySend(const TKeyDatagram& datagram);
    bool Connect();
    void Disconnect();
    void DropPending();

    std::string channelName_;
    int fd_ = -1;
    std::deque<TKeyDatagram> pending_;
    std::uint64_t dropped_ = 0;
};

}  // namespace orvane::tapwick
