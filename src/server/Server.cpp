/*
 * Runs the server's single-threaded epoll loop and acts as the IServerIo of the TServerCore it
 * owns, turning socket events into core calls and the core's sends into socket writes. TCP output
 * goes out directly when a connection's queue is empty and is queued otherwise, and clients that
 * stop reading are closed. Outgoing UDP is gathered into a batch and sent with sendmmsg after each
 * core call. Slow work from RunAsync runs on one worker thread whose results return through an
 * eventfd and are completed on the loop thread. Bind must come before Run, and Stop ends the loop.
 */
#include "server/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "net/Protocol.h"

namespace orvane::server {
namespace {

// epoll data keys for the three fixed descriptors; connections are registered under their ConnId,
// so the loop tests these keys first.
constexpr std::uint64_t ListenKey = 1, UdpKey = 2, WakeKey = 3;
// OnTimer runs about every 250 ms, and lingering connections are only closed at those ticks.
constexpr std::int64_t TimerMs = 250;
constexpr std::int64_t LingerMs = 3000;  // how long a closed connection may take to flush
// Bytes read from one connection per turn of the loop, so one client cannot hold it.
constexpr std::size_t ReadBudget = 64 * 1024;
// With 64 datagrams per batch, one ReadUdp call takes at most 2048 datagrams.
constexpr int UdpBatchesPerTurn = 32;
// Voice that waited longer than this in the receive buffer is dropped, not forwarded late.
constexpr std::int64_t MaxDatagramAgeNs = 500'000'000;
// Receive buffer per player slot: a second of one talker (about 4 datagrams), counted as the
// kernel does (the size it reports is twice this, to cover its own bookkeeping per datagram).
constexpr int ReceiveBytesPerPlayer = 5 * 1024;

// The kernel's receive time of a datagram (CLOCK_REALTIME), or fallback when it gave none.
std::int64_t ReceivedNs(const msghdr& m, std::int64_t fallback) {
    // Walks the ancillary data for the stamp enabled by SO_TIMESTAMPNS in Bind; without one, the
    // caller's fallback of the current time makes the datagram count as fresh.
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&m), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        }
    }
    return fallback;
}

std::runtime_error SysError(const std::string& what) {
    // errno is read here, so callers build the error before any close() that could overwrite it.
    return std::runtime_error(what + ": " + std::strerror(errno));
}

void SetBuffer(int fd, int option, int forceOption, int bytes) {
    // The forcing variant passes the system limit when we may; otherwise take what we get.
    if (setsockopt(fd, SOL_SOCKET, forceOption, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
}

// Standard error is the journal's stream when JOURNAL_STREAM names its device and inode.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (!stream || ::fstat(STDERR_FILENO, &st) != 0) return false;
    // JOURNAL_STREAM holds "device:inode", which is compared to the decimal device and inode of
    // standard error.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

}  // namespace

TServer::TServer(TServerConfig config, std::vector<TRoomEntry> rooms, TOptions options)
    : core_(*this, std::move(config), std::move(rooms)), options_(std::move(options)) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium initialisation failed");
    // The UDP send arrays are sized once here and never resized, so the pointers SendUdp stores
    // into udpMsgs_ stay valid.
    udpOut_.resize(std::size_t(Batch) * proto::MaxDatagram);
    udpTo_.resize(Batch);
    udpIov_.resize(Batch);
    udpMsgs_ = std::make_unique<mmsghdr[]>(Batch);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ < 0 || wake_ < 0) throw SysError("epoll");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = WakeKey;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    // A descriptor held in reserve: Accept gives it up when the process runs out of descriptors,
    // so it can refuse a waiting connection.
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Started last, once wake_ exists, because the worker signals finished jobs through it.
    worker_ = std::thread([this] { Worker(); });
}

TServer::~TServer() {
    {
        std::lock_guard lock(jobsMutex_);
        workerStop_ = true;
    }
    jobsCv_.notify_all();
    worker_.join();
    for (auto& [id, s] : socks_) ::close(s.Fd);
    for (int fd : {listen_, udp_, wake_, epoll_, spare_})
        if (fd >= 0) ::close(fd);
}

void TServer::Bind() {
    in_addr addr{};
    if (inet_pton(AF_INET, options_.BindAddress.c_str(), &addr) != 1)
        throw std::runtime_error("bad bind address " + options_.BindAddress);
    std::uint16_t wanted = core_.Config().Port;
    // With a fixed port any failure throws at once; only with port 0 is another pair tried, since
    // the kernel's pick for TCP may leave the next port taken for UDP.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int l = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int u = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (l < 0 || u < 0) throw SysError("socket");
        int one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr = addr;
        sa.sin_port = htons(wanted);
        if (::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            // Built before the closes so the message carries the bind's errno.
            auto err = SysError("TCP port " + std::to_string(wanted));
            ::close(l);
            ::close(u);
            if (wanted != 0) throw err;
            continue;
        }
        socklen_t len = sizeof sa;
        getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
        // UDP always uses the TCP port plus one: TCP 5000 pairs with UDP 5001, and TCP 65535 has
        // no partner because the sum would wrap to 0.
        std::uint16_t tcp = ntohs(sa.sin_port);
        sa.sin_port = htons(static_cast<std::uint16_t>(tcp + 1));
        if (tcp == 65535 || ::bind(u, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            auto err = SysError("UDP port " + std::to_string(tcp + 1));
            ::close(l);
            ::close(u);
            if (wanted != 0) throw err;
            continue;
        }
        if (listen(l, 256) != 0) throw SysError("listen");
        // Without an override this is MaxPlayers times 5 KiB with a 256 KiB floor: 100 players
        // give 512000 bytes, while 20 players get the floor of 262144.
        int receive = options_.UdpReceiveBytes > 0
                          ? options_.UdpReceiveBytes
                          : std::max(256 * 1024, core_.Config().MaxPlayers * ReceiveBytesPerPlayer);
        SetBuffer(u, SO_RCVBUF, SO_RCVBUFFORCE, receive);
        SetBuffer(u, SO_SNDBUF, SO_SNDBUFFORCE, options_.UdpSendBytes);
        // Makes the kernel attach receive times, which ReadUdp uses to drop stale voice.
        setsockopt(u, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
        listen_ = l;
        udp_ = u;
        tcpPort_ = tcp;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = ListenKey;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &ev);
        ev.data.u64 = UdpKey;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, udp_, &ev);
        return;
    }
    throw std::runtime_error("no free pair of TCP and UDP ports found");
}

void TServer::Stop() {
    stop_ = true;
    // Writing to the eventfd wakes epoll_wait, so the loop sees stop_ without waiting for the
    // timer.
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

std::int64_t TServer::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t TServer::Random32() { return randombytes_random(); }

void TServer::Log(const std::string& line) {
    if (options_.Quiet) return;
    // The journal stamps each line itself.
    static const bool journal = StderrIsJournal();
    if (journal) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return;
    }
    std::time_t t = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

void TServer::Run() {
    if (listen_ < 0) throw std::runtime_error("Bind before Run");
    Log("listening on TCP " + std::to_string(tcpPort_) + " and UDP " +
        std::to_string(tcpPort_ + 1));
    epoll_event events[128];
    std::int64_t nextTimer = NowMs() + TimerMs;
    while (!stop_) {
        // The wait ends by the next timer tick; clamping at zero avoids a negative timeout, which
        // would make epoll_wait block indefinitely.
        int timeout = static_cast<int>(std::max<std::int64_t>(0, nextTimer - NowMs()));
        int n = epoll_wait(epoll_, events, 128, timeout);
        // On EINTR n is negative, so no events are handled and the loop simply recomputes the
        // timeout.
        if (n < 0 && errno != EINTR) throw SysError("epoll_wait");
        for (int i = 0; i < n; ++i) {
            std::uint64_t key = events[i].data.u64;
            if (key == ListenKey) {
                Accept();
            } else if (key == UdpKey) {
                ReadUdp();
            } else if (key == WakeKey) {
                std::uint64_t v;
                [[maybe_unused]] auto r = ::read(wake_, &v, sizeof v);
                RunCompletions();
            } else {
                auto it = socks_.find(key);
                // A key missing from socks_ belongs to a connection closed earlier in this same
                // batch of events, and is skipped.
                if (it == socks_.end()) continue;
                if (events[i].events & EPOLLOUT) Flush(key, it->second);
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP))
                    ReadConn(key, events[i].events);
            }
            // Each event is followed by AfterCoreCall, so overflowed connections are closed and
            // batched datagrams leave before the next event.
            AfterCoreCall();
        }
        std::int64_t now = NowMs();
        if (now >= nextTimer) {
            nextTimer = now + TimerMs;
            core_.OnTimer();
            AfterCoreCall();
            // Ids are collected first because CloseFd erases from socks_, which would break the
            // iteration.
            std::vector<ConnId> late;
            for (auto& [id, s] : socks_)
                if (s.Forgotten && now >= s.CloseBy) late.push_back(id);
            for (ConnId id : late) CloseFd(id);
        }
    }
    Log("shutting down");
    // A clean stop keeps rooms created since the last "save rooms".
    if (!options_.RoomsPath.empty()) core_.SaveRooms();
}

void TServer::Accept() {
    // Accepts until the backlog is empty, since one readiness report may stand for several waiting
    // connections.
    for (;;) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd =
            accept4(listen_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Closing spare_ frees one descriptor so the pending connection can be accepted and
            // closed at once; spare_ is reopened either way so the trick works again.
            if ((errno == EMFILE || errno == ENFILE) && spare_ >= 0) {
                // Out of descriptors: refuse this one rather than spin on a backlog we
                // cannot take.
                ::close(spare_);
                int refused = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                spare_ = refused >= 0
                             ? (::close(refused), ::open("/dev/null", O_RDONLY | O_CLOEXEC))
                             : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (refused < 0) return;  // the backlog is empty (accept fails before looking)
                Log("out of file descriptors: connection refused");
                continue;
            }
            return;  // EAGAIN
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ConnId id = nextId_++;
        TSock& s = socks_[id];
        s.Fd = fd;
        // Events mirrors the mask registered with epoll, so UpdateInterest can skip unchanged
        // masks.
        s.Events = EPOLLIN | EPOLLRDHUP;
        epoll_event ev{};
        ev.events = s.Events;
        ev.data.u64 = id;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
        // Address and port reach the core in host byte order.
        core_.OnTcpAccepted(id, {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)});
    }
}

void TServer::ReadConn(ConnId id, std::uint32_t events) {
    std::uint8_t buf[16384];
    // With 16 KiB reads the 64 KiB budget allows four full reads; the rest stays in the socket,
    // and because the registration is level-triggered, epoll reports it again next turn.
    std::size_t budget = ReadBudget;
    for (;;) {
        // Looked up again on each pass, since the core's handling of the previous chunk may have
        // changed the connection's flags.
        auto it = socks_.find(id);
        if (it == socks_.end()) return;
        TSock& s = it->second;
        // A paused connection is left unread unless epoll reports a hangup or error, which it does
        // even when EPOLLIN is not in the mask.
        if (s.Paused && !(events & (EPOLLHUP | EPOLLERR))) return;
        ssize_t n = 0;
        if (s.Paused) {
            // Reset or failed while held back: nothing it still sends will be read.
            n = -1;
            errno = ECONNRESET;
        } else if (budget == 0) {
            return;  // the rest on a later turn, after the others have had theirs
        } else {
            n = ::recv(s.Fd, buf, sizeof buf, 0);
        }
        if (n > 0) {
            budget -= std::min(budget, static_cast<std::size_t>(n));
            // Data from a connection the core has closed, or one that overflowed, is read only to
            // reach its end, and discarded.
            if (!s.Forgotten && !s.Overflowed)
                core_.OnTcpData(id, buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && errno == EINTR) continue;
        // End of stream or error.
        bool tell = !s.Forgotten && !s.Overflowed;
        CloseFd(id);
        if (tell) core_.OnTcpClosed(id);
        return;
    }
}

void TServer::SendTcp(ConnId id, const std::uint8_t* data, std::size_t size) {
    auto it = socks_.find(id);
    if (it == socks_.end()) return;
    TSock& s = it->second;
    if (s.Overflowed || s.Forgotten) return;
    // With nothing queued the data is sent directly, and whatever the socket does not take is
    // queued, including all of it on EAGAIN or an error; 1000 bytes of which send takes 600 leave
    // 400 queued and EPOLLOUT turned on.
    if (s.Out.size() == s.OutPos) {
        s.Out.clear();
        s.OutPos = 0;
        ssize_t n = ::send(s.Fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        if (size == 0) return;
    }
    s.Out.insert(s.Out.end(), data, data + size);
    // The limit counts unsent bytes only; the connection is closed not here but in AfterCoreCall,
    // after the current core call returns.
    if (s.Out.size() - s.OutPos > core_.Config().SendQueueLimit) {
        // A client that does not read its frames is let go; the core hears of it afterwards.
        s.Overflowed = true;
        overflowed_.push_back(id);
        return;
    }
    UpdateInterest(id, s);
}

void TServer::Flush(ConnId id, TSock& s) {
    while (s.OutPos < s.Out.size()) {
        ssize_t n = ::send(s.Fd, s.Out.data() + s.OutPos, s.Out.size() - s.OutPos,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            s.OutPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The peer is gone; reading will tell the core.
        s.Out.clear();
        s.OutPos = 0;
        break;
    }
    if (s.OutPos == s.Out.size()) {
        s.Out.clear();
        s.OutPos = 0;
        // Once a closed connection's queue is out, the write side is shut so the peer sees end of
        // stream after the last byte.
        if (s.Forgotten) ::shutdown(s.Fd, SHUT_WR);
    }
    UpdateInterest(id, s);
}

void TServer::UpdateInterest(ConnId id, TSock& s) {
    // epoll reports EPOLLHUP and EPOLLERR even when this mask is empty, which is how ReadConn
    // notices a reset on a paused connection.
    std::uint32_t events = (s.Paused ? 0u : std::uint32_t{EPOLLIN | EPOLLRDHUP}) |
                           (s.OutPos < s.Out.size() ? std::uint32_t{EPOLLOUT} : 0u);
    if (events == s.Events) return;
    s.Events = events;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, s.Fd, &ev);
}

void TServer::SetReading(ConnId id, bool reading) {
    auto it = socks_.find(id);
    // Forgotten connections stay readable so their end of stream can still be seen.
    if (it == socks_.end() || it->second.Forgotten) return;
    it->second.Paused = !reading;
    UpdateInterest(id, it->second);
}

void TServer::CloseTcp(ConnId id) {
    auto it = socks_.find(id);
    if (it == socks_.end()) return;
    TSock& s = it->second;
    s.Paused = false;  // read on, to see the peer's end
    UpdateInterest(id, s);
    if (s.Overflowed) {
        // Nothing more will be sent to a client that stopped reading.
        s.Forgotten = true;
        s.Out.clear();
        s.OutPos = 0;
        ::shutdown(s.Fd, SHUT_RDWR);
        // A deadline of now lets the next timer tick close the descriptor.
        s.CloseBy = NowMs();
        return;
    }
    s.Forgotten = true;
    // A close at 10000 ms gives the connection until 13000 ms; the first timer tick at or after
    // that closes it, unless the peer's end of stream does so first.
    s.CloseBy = NowMs() + LingerMs;
    if (s.OutPos == s.Out.size()) ::shutdown(s.Fd, SHUT_WR);
    // Otherwise Flush shuts it down once the queue is out; EOF from the peer closes it.
}

void TServer::CloseFd(ConnId id) {
    auto it = socks_.find(id);
    if (it == socks_.end()) return;
    // Removed from epoll before the close; the core is not told here, as each caller decides that.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.Fd, nullptr);
    ::close(it->second.Fd);
    socks_.erase(it);
}

void TServer::AfterCoreCall() {
    // Loops because OnTcpClosed may send to other clients and overflow them, adding ids while a
    // swapped-out list is being handled.
    while (!overflowed_.empty()) {
        std::vector<ConnId> ids;
        ids.swap(overflowed_);
        for (ConnId id : ids) {
            auto it = socks_.find(id);
            bool tell = it != socks_.end() && !it->second.Forgotten;
            if (tell) Log("client " + std::to_string(id) + " does not read: send queue full");
            CloseFd(id);
            if (tell) core_.OnTcpClosed(id);
        }
    }
    FlushUdp();
}

void TServer::ReadUdp() {
    constexpr int N = 64;
    // One byte beyond MaxDatagram lets an oversize datagram show as too long; static thread_local
    // keeps these 64 buffers off the stack.
    static thread_local std::uint8_t bufs[N][proto::MaxDatagram + 1];
    mmsghdr msgs[N];
    iovec iov[N];
    sockaddr_in from[N];
    union TControl {
        cmsghdr Align;
        // The union gives the control buffer the alignment of cmsghdr.
        char Bytes[CMSG_SPACE(sizeof(timespec))];
    } control[N];
    // A bounded number of batches per turn: a flood of datagrams does not hold the loop away
    // from the timers and the TCP clients.
    for (int batch = 0; batch < UdpBatchesPerTurn; ++batch) {
        for (int i = 0; i < N; ++i) {
            // Every header is rebuilt for each batch because recvmmsg overwrites the name and
            // control lengths and the flags.
            iov[i] = {bufs[i], sizeof bufs[i]};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_control = control[i].Bytes;
            msgs[i].msg_hdr.msg_controllen = sizeof control[i].Bytes;
        }
        int n = recvmmsg(udp_, msgs, N, MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        timespec nowTs{};
        // One clock reading per batch serves as both the fallback stamp and the reference point
        // for the age check.
        clock_gettime(CLOCK_REALTIME, &nowTs);
        const std::int64_t nowNs = std::int64_t(nowTs.tv_sec) * 1'000'000'000 + nowTs.tv_nsec;
        for (int i = 0; i < n; ++i) {
            if (msgs[i].msg_hdr.msg_namelen < sizeof(sockaddr_in) || from[i].sin_family != AF_INET)
                continue;
            // A datagram stamped more than 500 ms before the batch was read is reported as stale
            // and not passed on.
            if (ReceivedNs(msgs[i].msg_hdr, nowNs) < nowNs - MaxDatagramAgeNs) {
                core_.OnStaleDatagram();
                continue;
            }
            std::size_t len = msgs[i].msg_len;
            // A truncated datagram is reported with length MaxDatagram plus one, so the core sees
            // it as oversize whatever its real size.
            if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) len = proto::MaxDatagram + 1;  // too long
            core_.OnDatagram({ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)}, bufs[i],
                             len);
            // Out at once: holding one speaker's fan-out for the next would only add delay.
            FlushUdp();
        }
        // Fewer than N datagrams means the socket is drained for now.
        if (n < N) return;
    }
}

void TServer::SendUdp(const TEndpoint& to, const std::uint8_t* data, std::size_t size) {
    // Oversize data is dropped silently; when all Batch slots are taken, the batch is flushed
    // first.
    if (size > proto::MaxDatagram) return;
    if (udpCount_ == Batch) FlushUdp();
    int i = udpCount_++;
    // Each slot owns a fixed MaxDatagram-byte region of udpOut_, reused after every flush.
    std::uint8_t* buf = udpOut_.data() + std::size_t(i) * proto::MaxDatagram;
    std::memcpy(buf, data, size);
    sockaddr_in& sa = udpTo_[i];
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(to.Addr);
    sa.sin_port = htons(to.Port);
    udpIov_[i] = {buf, size};
    mmsghdr& m = udpMsgs_[i];
    m = {};
    m.msg_hdr.msg_name = &sa;
    m.msg_hdr.msg_namelen = sizeof sa;
    m.msg_hdr.msg_iov = &udpIov_[i];
    m.msg_hdr.msg_iovlen = 1;
}

void TServer::FlushUdp() {
    int sent = 0;
    while (sent < udpCount_) {
        // sendmmsg may send only part of the batch, so it is called again from the first unsent
        // message.
        int n = sendmmsg(udp_, udpMsgs_.get() + sent, static_cast<unsigned>(udpCount_ - sent),
                         MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full buffer or an unreachable peer costs that one datagram, not the batch.
        ++udpSendFailures_;
        ++sent;
    }
    // The batch is always emptied, whether or not every datagram left.
    udpCount_ = 0;
}

void TServer::RunAsync(std::function<bool()> work, std::function<void(bool)> done) {
    {
        std::lock_guard lock(jobsMutex_);
        // Jobs run one at a time on the single worker thread, in the order they were queued.
        jobs_.push_back({std::move(work), std::move(done), false});
    }
    jobsCv_.notify_one();
}

void TServer::Worker() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(jobsMutex_);
            jobsCv_.wait(lock, [this] { return workerStop_ || !jobs_.empty(); });
            // Stop is checked before the queue, so jobs still waiting at shutdown are not run.
            if (workerStop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job.Result = job.Work();
        } catch (...) {
            // A throwing job completes as false instead of ending the worker thread.
            job.Result = false;
        }
        {
            std::lock_guard lock(jobsMutex_);
            finished_.push_back(std::move(job));
        }
        std::uint64_t one = 1;
        // The eventfd adds up the writes, so one read in Run drains any number of completions.
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }
}

void TServer::RunCompletions() {
    std::deque<TJob> done;
    {
        std::lock_guard lock(jobsMutex_);
        // Swapped out under the lock so the callbacks run without holding it and the worker can
        // keep posting.
        done.swap(finished_);
    }
    for (auto& job : done) {
        job.Done(job.Result);
        AfterCoreCall();
    }
}

bool TServer::SaveConfig(const TServerConfig& config) {
    try {
        // PasswordsPath takes precedence over ConfigPath; with neither set, nothing is written and
        // the save counts as successful.
        if (!options_.PasswordsPath.empty())
            SavePasswordHashes(options_.PasswordsPath, config);
        else if (!options_.ConfigPath.empty())
            config.Save(options_.ConfigPath);
        return true;
    } catch (const std::exception& e) {
        Log(std::string("saving the settings failed: ") + e.what());
        return false;
    }
}

bool TServer::SaveRooms(const std::vector<TRoomEntry>& rooms) {
    // Without a rooms path there is nowhere to save, and the core hears this as a failure.
    if (options_.RoomsPath.empty()) return false;
    try {
        SaveRoomsFile(options_.RoomsPath, rooms);
        Log("rooms saved to " + options_.RoomsPath);
        return true;
    } catch (const std::exception& e) {
        Log(std::string("saving the rooms failed: ") + e.what());
        return false;
    }
}

}  // namespace orvane::server
