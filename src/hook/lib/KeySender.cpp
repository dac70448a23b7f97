#include "hook/lib/KeySender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace orvane::tapwick {

TKeySender::TKeySender(std::string channelName) : channelName_(std::move(channelName)) {}

TKeySender::~TKeySender() { Disconnect(); }

bool TKeySender::Connect() {
    if (fd_ >= 0) return true;
    const auto address = ChannelAddress(ChannelPath(channelName_));
    if (!address) return false;
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Connected, so that polling for writing waits for room in the client's queue.
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address->Address), address->Length) != 0) {
        Disconnect();
        return false;
    }
    return true;
}

void TKeySender::Disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

TKeySender::TResult TKeySender::TrySend(const TKeyDatagram& datagram) {
    // A client that ended and a new one that bound the name since: one fresh connect.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!Connect()) return TResult::NoClient;
        const ssize_t sent =
            send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(datagram.size())) return TResult::Sent;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TResult::Busy;
        if (sent < 0 && errno == EINTR) continue;
        Disconnect();
    }
    return TResult::NoClient;
}

void TKeySender::DropPending() {
    dropped_ += pending_.size();
    pending_.clear();
}

void TKeySender::Send(const TKeyEvent& event) {
    const TKeyDatagram datagram = EncodeKeyEvent(event);
    if (pending_.empty()) {
        switch (TrySend(datagram)) {
            case TResult::Sent:
                return;
            case TResult::NoClient:
                ++dropped_;
                return;
            case TResult::Busy:
                break;
        }
    }
    if (pending_.size() >= PendingLimit) {
        pending_.pop_front();
        ++dropped_;
    }
    pending_.push_back(datagram);
    Flush();
}

void TKeySender::Flush() {
    while (!pending_.empty()) {
        switch (TrySend(pending_.front())) {
            case TResult::Sent:
                pending_.pop_front();
                break;
            case TResult::Busy:
                return;
            case TResult::NoClient:
                DropPending();
                return;
        }
    }
}

}  // namespace orvane::tapwick
