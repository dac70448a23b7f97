/*
 * Wraps POSIX sockets for a blocking TCP client and a single-peer UDP socket, turning errno
 * failures into ESocketError with codes the session can tell apart. TTcpConnection resolves and
 * connects under one shared deadline, polling its abort descriptors beside every timed wait so
 * that a stop request or Cancel ends the wait with Aborted. Received bytes collect in input_, with
 * inputPos_ marking how far ReadExact has consumed, and ReceiveSome compacts the buffer before
 * each recv. Close only shuts the socket down and the destructor closes it, so threads blocked on
 * the descriptor wake while it stays valid. TUdpSocket binds an ephemeral port, sends to one peer
 * and classifies every datagram it takes.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvane {

namespace {

// Folds several errno values into ESocketError's own codes; any other value passes through
// unchanged, so Code() may hold a raw errno.
int MapErrno(int err) {
    switch (err) {
        case ECONNREFUSED:
            return ESocketError::Refused;
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
            return ESocketError::TimedOut;
        case ECONNRESET:
        case EPIPE:
            return ESocketError::Closed;
        default:
            return err;
    }
}

// The message reads "what: strerror(err)", while the code comes from MapErrno.
[[noreturn]] void RaiseErrno(const char* what, int err) {
    throw ESocketError(MapErrno(err), std::string(what) + ": " + std::strerror(err));
}

// Read-modify-write keeps every other status flag as it was and toggles only O_NONBLOCK.
void SetNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) RaiseErrno("fcntl", errno);
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) RaiseErrno("fcntl", errno);
}

// A path that drops everything ends the connection within about KeepAliveIdleS +
// KeepAliveProbes * KeepAliveIntervalS seconds of silence instead of the system's two hours.
void EnableKeepAlive(int fd) {
    // With the class constants (5, 3, 3) the bound is 5 + 3 * 3 = 14 s; the setsockopt results are
    // not checked.
    int on = 1, idle = TTcpConnection::KeepAliveIdleS,
        interval = TTcpConnection::KeepAliveIntervalS, probes = TTcpConnection::KeepAliveProbes;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Milliseconds left until deadline, at least 0.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
    // Truncates toward zero, e.g. 1500.7 ms left gives 1500; a past deadline gives 0, which makes
    // poll return at once.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// poll() on one descriptor and, beside it, the abort descriptors that are >= 0. Raises
// ESocketError Aborted when one of them is readable.
int PollOrAbort(pollfd& p, const TAbortFds& abortFds, int timeoutMs) {
    // At most three entries: the watched descriptor first, then up to two abort descriptors, since
    // TAbortFds holds two.
    pollfd all[3] = {p};
    nfds_t n = 1;
    for (int fd : abortFds)
        if (fd >= 0) all[n++] = {fd, POLLIN, 0};
    const int rc = poll(all, n, timeoutMs);
    // An abort is checked before the result is handed back, so it wins even when the watched
    // descriptor is ready too.
    if (rc > 0)
        for (nfds_t i = 1; i < n; ++i)
            if (all[i].revents != 0) throw ESocketError(ESocketError::Aborted, "Stopped");
    // On rc < 0 errno still holds poll's error, since nothing after poll touches it.
    p.revents = all[0].revents;
    return rc;
}

// Connects fd to addr, giving up after timeoutMs. Returns 0 or an errno value.
int ConnectWithTimeout(int fd, const sockaddr* addr, socklen_t len, int timeoutMs,
                       const TAbortFds& abortFd) {
    // Non-blocking lets connect return EINPROGRESS, so the wait can be bounded and abortable.
    SetNonBlocking(fd, true);
    int err = 0;
    if (connect(fd, addr, len) < 0) {
        err = errno;
        if (err == EINPROGRESS) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            pollfd p{fd, POLLOUT, 0};
            int rc;
            do {
                try {
                    // On EINTR the loop recomputes the remaining time from the same deadline, so
                    // signals never stretch the total wait.
                    rc = PollOrAbort(p, abortFd, MsLeft(deadline));
                } catch (...) {
                    // Blocking mode is restored before the abort propagates; Open then closes the
                    // descriptor.
                    SetNonBlocking(fd, false);
                    throw;
                }
            } while (rc < 0 && errno == EINTR);
            if (rc < 0) {
                err = errno;
            } else if (rc == 0) {
                err = ETIMEDOUT;
            } else {
                socklen_t l = sizeof(err);
                // SO_ERROR yields the outcome of the asynchronous connect: 0 on success, otherwise
                // its errno.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l) < 0) err = errno;
            }
        }
    }
    // On failure the descriptor is left non-blocking, since the caller closes it anyway.
    if (err == 0) SetNonBlocking(fd, false);
    return err;
}

}  // namespace

// --- TSocketAddress ---

std::uint16_t TSocketAddress::Port() const {
    // Any family other than IPv4 or IPv6, including an empty address, yields port 0.
    if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&Storage)->sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_port);
    return 0;
}

void TSocketAddress::SetPort(std::uint16_t port) {
    // For other families this does nothing.
    if (Family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&Storage)->sin_port = htons(port);
    else if (Family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&Storage)->sin6_port = htons(port);
}

bool TSocketAddress::SameHost(const TSocketAddress& other) const {
    // Compares raw address bytes only, so an IPv4 address and its IPv4-mapped IPv6 form never
    // match because their families differ.
    if (Family() != other.Family()) return false;
    if (Family() == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&Storage)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.Storage)->sin_addr.s_addr;
    if (Family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&other.Storage)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    return false;
}

std::string TSocketAddress::HostText() const {
    // Zero-filled, so an unknown family or a failed inet_ntop returns an empty string.
    char buf[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&Storage)->sin_addr, buf,
                  sizeof buf);
    else if (Family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_addr, buf,
                  sizeof buf);
    return buf;
}

TSocketAddress TSocketAddress::Loopback(std::uint16_t port) {
    TSocketAddress a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.Storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(port);
    a.Length = sizeof(sockaddr_in);
    return a;
}

// --- TTcpConnection ---

TTcpConnection::TTcpConnection(std::string host, std::uint16_t port)
    : host_(std::move(host)), port_(port) {
    // Without it (no descriptors left) Cancel does nothing; the connection still works.
    cancelFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // When eventfd failed this stores -1, which PollOrAbort and AbortRequested skip.
    abortFds_[1] = cancelFd_;
}

TTcpConnection::~TTcpConnection() {
    if (fd_ >= 0) ::close(fd_);
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

void TTcpConnection::Cancel() {
    if (cancelFd_ < 0) return;
    const std::uint64_t one = 1;
    // Adds to the eventfd counter; nothing ever reads it, so it stays readable and the
    // cancellation is permanent.
    [[maybe_unused]] ssize_t n = ::write(cancelFd_, &one, sizeof one);
}

void TTcpConnection::Open() {
    if (fd_ >= 0) throw ESocketError(EISCONN, "Already connected");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port_);
    int rc = getaddrinfo(host_.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM carries its cause in errno, so it is reported as a socket error rather than
        // as HostNotFound.
        if (rc == EAI_SYSTEM) RaiseErrno("getaddrinfo", errno);
        throw ESocketError(ESocketError::HostNotFound,
                           "Host not found: " + host_ + " (" + gai_strerror(rc) + ")");
    }
    // Try each address in turn; the error of the last one is the one reported.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeoutMs);
    // Reported if the list yields no usable address; it maps to TimedOut.
    int lastErr = EHOSTUNREACH;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        // The deadline is shared: if the first address takes 9 s of the 10 s, the next gets about
        // 1 s, and once it is spent every remaining address counts as ETIMEDOUT without a connect.
        int left = MsLeft(deadline);
        int err;
        try {
            err = left > 0 ? ConnectWithTimeout(fd, ai->ai_addr, ai->ai_addrlen, left, abortFds_)
                           : ETIMEDOUT;
        } catch (...) {
            ::close(fd);
            freeaddrinfo(list);
            throw;
        }
        if (err == 0) {
            fd_ = fd;
            // ai_addrlen fits sockaddr_storage for the stream families getaddrinfo returns.
            std::memcpy(&peer_.Storage, ai->ai_addr, ai->ai_addrlen);
            peer_.Length = ai->ai_addrlen;
            int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            EnableKeepAlive(fd_);
            freeaddrinfo(list);
            input_.clear();
            inputPos_ = 0;
            // Stored last with release order, so a thread that sees IsOpen true also sees fd_ and
            // the reset buffer.
            open_.store(true, std::memory_order_release);
            return;
        }
        ::close(fd);
        lastErr = err;
    }
    freeaddrinfo(list);
    if (MapErrno(lastErr) == ESocketError::TimedOut)
        throw ESocketError(ESocketError::TimedOut, "Connect to " + host_ + " timed out");
    RaiseErrno("connect", lastErr);
}

void TTcpConnection::Adopt(int fd) {
    if (fd_ >= 0) throw ESocketError(EISCONN, "Already connected");
    fd_ = fd;
    peer_ = {};
    peer_.Length = sizeof(peer_.Storage);
    // If getpeername fails, Length 0 marks the peer address as unknown.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer_.Storage), &peer_.Length) < 0)
        peer_.Length = 0;
    input_.clear();
    inputPos_ = 0;
    open_.store(true, std::memory_order_release);
}

void TTcpConnection::Close() {
    // exchange makes only the first Close shut down; the descriptor itself stays valid for other
    // threads until the destructor.
    if (open_.exchange(false, std::memory_order_acq_rel) && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool TTcpConnection::PeerClosed() const { return WaitPeerClosed(0); }

bool TTcpConnection::AbortRequested() const {
    for (int fd : abortFds_) {
        if (fd < 0) continue;
        pollfd p{fd, POLLIN, 0};
        // A zero timeout makes this a check that never waits.
        if (poll(&p, 1, 0) > 0 && p.revents != 0) return true;
    }
    return false;
}

bool TTcpConnection::WaitPeerClosed(int timeoutMs) const {
    // A connection that is closed, never opened or already ended counts as peer-closed.
    if (fd_ < 0 || !IsOpen() || peerClosed_.load(std::memory_order_acquire)) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd_, POLLRDHUP, 0};
        int rc;
        try {
            rc = PollOrAbort(p, abortFds_, MsLeft(deadline));
        } catch (const ESocketError&) {
            // An abort counts as closed, so a caller waiting in a loop stops at once.
            return true;  // told to stop: waiting no longer
        }
        // POLLRDHUP reports that the peer shut down its writing side even while unread data
        // remain.
        if (rc > 0) return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (rc == 0) return false;
        // Only EINTR retries, with the time left; any other poll failure reports closed.
        if (errno != EINTR) return true;
    }
}

void TTcpConnection::CheckUsable() const {
    if (fd_ < 0 || !IsOpen()) throw ESocketError(ENOTCONN, "Not connected");
}

void TTcpConnection::RaiseClosed() {
    // Set before throwing, so EndedByPeer tells an orderly end from a reset or time-out.
    peerClosed_.store(true, std::memory_order_release);
    throw ESocketError(ESocketError::Closed, "Connection closed");
}

void TTcpConnection::Write(const void* data, std::size_t size) {
    CheckUsable();
    auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // send may write fewer bytes than asked, hence the loop; MSG_NOSIGNAL turns a dead peer
        // into EPIPE, mapped to Closed, instead of SIGPIPE.
        ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseErrno("send", errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Appends what one recv delivers to the input buffer. timeoutMs < 0 blocks.
std::size_t TTcpConnection::ReceiveSome(int timeoutMs) {
    CheckUsable();
    if (timeoutMs >= 0) {
        pollfd p{fd_, POLLIN, 0};
        int rc = PollOrAbort(p, abortFds_, timeoutMs);
        if (rc < 0) {
            // An interrupted poll is reported like a time-out, with 0 bytes.
            if (errno == EINTR) return 0;
            RaiseErrno("poll", errno);
        }
        if (rc == 0) return 0;
    }
    // Drop what was already read, so a stream that never ends on a frame boundary does
    // not keep every byte it ever delivered.
    if (inputPos_ > 0) {
        // E.g. 100 bytes held with inputPos_ 60: the 40 unread bytes move to the front and
        // inputPos_ becomes 0.
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputPos_));
        inputPos_ = 0;
    }
    std::uint8_t chunk[4096];
    ssize_t n;
    do {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseErrno("recv", errno);
    // recv returning 0 is the orderly end of stream.
    if (n == 0) RaiseClosed();
    // Close on another thread may have woken this recv; the data is then dropped and the read
    // fails.
    if (!IsOpen()) throw ESocketError(ENOTCONN, "Not connected");
    input_.insert(input_.end(), chunk, chunk + n);
    return static_cast<std::size_t>(n);
}

std::size_t TTcpConnection::ReceiveInput(int timeoutMs) {
    // A negative time-out becomes 0, so this call never blocks: it only takes what already waits.
    return ReceiveSome(timeoutMs < 0 ? 0 : timeoutMs);
}

void TTcpConnection::ReadExact(void* data, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(data);
    while (Buffered() < size) ReceiveSome(-1);
    std::memcpy(out, input_.data() + inputPos_, size);
    inputPos_ += size;
    // Once everything is consumed the buffer is emptied, so the next ReceiveSome has nothing to
    // compact.
    if (inputPos_ == input_.size()) {
        input_.clear();
        inputPos_ = 0;
    }
}

// --- TUdpSocket ---

TUdpSocket::~TUdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

void TUdpSocket::Open(const TSocketAddress& peer) {
    // A second Open keeps the first socket and peer.
    if (fd_ >= 0) return;
    int fd = ::socket(peer.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) RaiseErrno("socket", errno);
    TSocketAddress local;
    local.Storage.ss_family = static_cast<sa_family_t>(peer.Family());
    // The zero-filled address means any local address and port 0, so the kernel picks a free port.
    local.Length = peer.Family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local.Storage), local.Length) < 0) {
        int err = errno;
        ::close(fd);
        RaiseErrno("bind", err);
    }
    peer_ = peer;
    fd_ = fd;
}

std::uint16_t TUdpSocket::LocalPort() const {
    if (fd_ < 0) return 0;
    TSocketAddress a;
    a.Length = sizeof(a.Storage);
    // Reports 0 both when the socket is not open and when getsockname fails.
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a.Storage), &a.Length) < 0) return 0;
    return a.Port();
}

void TUdpSocket::Send(const void* data, std::size_t size) {
    if (fd_ < 0) throw ESocketError(ENOTCONN, "UDP socket not open");
    ssize_t n;
    do {
        // Datagrams are sent whole or not at all, so only EINTR is retried.
        n = ::sendto(fd_, data, size, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&peer_.Storage), peer_.Length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseErrno("sendto", errno);
}

TUdpReceipt TUdpSocket::Receive(void* data, std::size_t capacity, int timeoutMs) {
    if (fd_ < 0) throw ESocketError(ENOTCONN, "UDP socket not open");
    // After Interrupt nothing is read, so a later call cannot block again.
    if (interrupted_.load(std::memory_order_acquire)) return {};
    // One blocking call per datagram: a poll before each would double the system calls of a
    // thread that wakes for every voice frame of every talker. The timeout is a socket option,
    // set again only when it changes; Interrupt wakes the call by shutting reception down.
    if (timeoutMs != 0 && timeoutMs != timeoutMs_) {
        // A negative timeoutMs leaves tv zero, i.e. no limit; 1500 gives 1 s and 500000 µs.
        timeval tv{};  // zero: wait without limit
        if (timeoutMs > 0) {
            tv.tv_sec = timeoutMs / 1000;
            tv.tv_usec = (timeoutMs % 1000) * 1000;
        }
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        timeoutMs_ = timeoutMs;
    }
    TSocketAddress from;
    from.Length = sizeof(from.Storage);
    // MSG_TRUNC reports the real length, so an oversized datagram is recognised; its excess
    // is discarded with it.
    ssize_t n = ::recvfrom(fd_, data, capacity, MSG_TRUNC | (timeoutMs == 0 ? MSG_DONTWAIT : 0),
                           reinterpret_cast<sockaddr*>(&from.Storage), &from.Length);
    // Checked after the call because a recvfrom woken by shutdown returns 0, which would otherwise
    // look like an empty datagram.
    if (interrupted_.load(std::memory_order_acquire)) return {};
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {};
        // An ICMP error from an earlier send (port unreachable) surfaces here; it is not fatal.
        if (errno == ECONNREFUSED) return {};
        RaiseErrno("recvfrom", errno);
    }
    // Only the peer's own port speaks for it: anybody else on its host may send from another.
    if (!from.SameEndpoint(peer_)) return {TUdpReceipt::TKind::Stranger, 0};
    // With MSG_TRUNC n is the datagram's full length, so n above capacity means its tail was lost.
    if (static_cast<std::size_t>(n) > capacity) return {TUdpReceipt::TKind::Oversize, 0};
    return {TUdpReceipt::TKind::Datagram, static_cast<std::size_t>(n)};
}

void TUdpSocket::Interrupt() {
    // Set before the shutdown, so the woken Receive sees the flag on its second check.
    interrupted_.store(true, std::memory_order_release);
    // Wakes a blocked recvfrom (it returns 0), connected or not; should a system not do so,
    // the receive timeout ends the wait.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

}  // namespace orvane
