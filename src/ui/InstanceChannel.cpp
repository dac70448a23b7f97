/*
 * Carries a second start's request to the copy that is already running, over a Unix datagram
 * socket. EncodeHandOver and DecodeHandOver fix the datagram's form. The running copy's
 * TInstanceChannel binds the path, and Take drains the waiting datagrams, keeping those that come
 * from the same user and decode. A new start calls the static Send, which retries briefly while
 * the path is not yet bound. The destructor closes the socket and removes the path.
 */
#include "ui/InstanceChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace orvane::ui {
namespace {

constexpr const char* Magic = "orvane-open";

// An empty path is refused, as is one too long to fit in sun_path with a closing zero, or one with
// an embedded zero byte, which would cut the name short. Because the struct is zeroed, the copied
// path stays terminated.
std::optional<sockaddr_un> AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path ||
        path.find('\0') != std::string::npos)
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

}  // namespace

// For example, Server "a" and Name "b" give the 11 magic characters, a zero byte, "a", a zero byte
// and "b": 15 bytes in all.
std::string EncodeHandOver(const THandOver& h) {
    std::string d = Magic;
    d += '\0';
    d += h.Server;
    d += '\0';
    d += h.Name;
    return d;
}

std::optional<THandOver> DecodeHandOver(const std::string& d) {
    const std::string magic = std::string(Magic) + '\0';
    // A datagram shorter than the magic compares unequal and is refused.
    if (d.compare(0, magic.size(), magic) != 0) return std::nullopt;
    const std::string rest = d.substr(magic.size());
    const auto zero = rest.find('\0');
    // Exactly one zero byte may follow the magic, so a field that contains a zero byte is refused.
    // Empty fields are allowed: the magic followed by two zero bytes decodes to an empty server
    // and an empty name.
    if (zero == std::string::npos || rest.find('\0', zero + 1) != std::string::npos)
        return std::nullopt;
    return THandOver{rest.substr(0, zero), rest.substr(zero + 1)};
}

TInstanceChannel::TInstanceChannel(std::string path) : path_(std::move(path)) {
    const auto address = AddressOf(path_);
    if (!address) return;
    // The socket is non-blocking, so Take never waits on an empty queue.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Only a socket is replaced: anything else of that name stays, and the door stays shut.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    const int on = 1;
    // SO_PASSCRED makes the kernel attach the sender's credentials, which Take checks. If either
    // bind or setsockopt fails, the socket is closed and Handle reports -1.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Only a channel that bound its path removes it. A channel whose setup failed has fd_ at -1, so it
// leaves any file at that path alone.
TInstanceChannel::~TInstanceChannel() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::vector<THandOver> TInstanceChannel::Take() {
    std::vector<THandOver> taken;
    if (fd_ < 0) return taken;
    // At most 16 datagrams are taken per call, so a flood cannot hold the caller; the rest wait
    // for the next call.
    for (int i = 0; i < 16; ++i) {
        char data[MaxDatagram];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{data, sizeof data};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &m, MSG_DONTWAIT);
        // A negative result means the queue is empty or reading failed; either way this call ends.
        if (n < 0) break;
        bool sameUser = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred who{};
                std::memcpy(&who, CMSG_DATA(c), sizeof who);
                sameUser = who.uid == ::getuid();
            }
        // A datagram is dropped and reading goes on when it has no credentials, comes from another
        // uid, or arrived cut off because it was longer than MaxDatagram.
        if (!sameUser || (m.msg_flags & MSG_TRUNC)) continue;
        if (auto h = DecodeHandOver(std::string(data, static_cast<std::size_t>(n))))
            taken.push_back(std::move(*h));
    }
    return taken;
}

bool TInstanceChannel::Send(const std::string& path, const THandOver& handOver,
                            std::chrono::milliseconds patience) {
    const auto address = AddressOf(path);
    const std::string datagram = EncodeHandOver(handOver);
    // A datagram longer than the receiver's buffer would arrive truncated and be dropped there, so
    // it is not sent at all.
    if (!address || datagram.size() > MaxDatagram) return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    bool sent = false;
    for (;;) {
        // Never blocks: a copy that does not read its door does not hold this start.
        const ssize_t n =
            ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
        sent = n == static_cast<ssize_t>(datagram.size());
        // A missing path, no listener yet, a full queue or an interrupted call are worth another
        // try; any other error stops at once. With the default zero patience, giveUp has passed
        // after the first attempt. With 200 ms of patience, there are about ten attempts, 20 ms
        // apart.
        const bool notYet = n < 0 && (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN ||
                                      errno == EINTR);
        if (sent || !notYet || std::chrono::steady_clock::now() >= giveUp) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return sent;
}

}  // namespace orvane::ui
