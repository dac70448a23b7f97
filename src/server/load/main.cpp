// chorvanta-load: logs N simulated clients into a server (TCP login, negotiation, UDP
// handshake), lets K of them talk one voice datagram per 240 ms, and reports how many
// of the datagrams the server should have forwarded arrived, and how late.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/Protocol.h"
#include "net/Records.h"
#include "util/Defaults.h"
#include "util/Errors.h"

using namespace orvane;
using namespace orvane::proto;

namespace {

// Run settings with their defaults. A ServerPid of 0 means no server CPU report, and an empty
// PayloadFile means timestamped filler is sent.
struct TOptions {
    std::string Host = "127.0.0.1";
    int Port = DefaultServerPort;
    int Clients = 10;
    int Talkers = 2;
    double Duration = 10;
    std::string Password;
    int IntervalMs = 240;
    int RecvThreads = 1;
    long ServerPid = 0;
    std::string PayloadFile;  // recorded voice frames to send instead of timestamped filler
};

// Monotonic nanoseconds, unaffected by changes to the wall clock. Used for pacing the send loop
// with clock_nanosleep on the same clock and for elapsed-time figures.
std::int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Send stamps use the clock of the kernel's receive timestamps (SO_TIMESTAMPNS).
std::int64_t WallNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Every setup or protocol failure ends the whole run with status 1. That keeps it apart from
// status 3, which main returns when forwards were lost or invalid.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "chorvanta-load: %s\n", what.c_str());
    std::exit(1);
}

// Per-client state filled by Connect: the two connected sockets, the session id and own player
// from the negotiation reply, and Seq, the last voice sequence number sent, which also picks the
// next recorded frame.
struct TClient {
    int Tcp = -1, Udp = -1;
    std::uint16_t Session = 0;
    std::uint8_t Player = 0;
    std::uint32_t Seq = 0;
};

// Zero-filled frame of len bytes with only the header written; used for the bare 8-byte leave
// frame at shutdown.
std::vector<std::uint8_t> Frame(std::int16_t cmd, std::size_t len, std::uint16_t session = 0) {
    std::vector<std::uint8_t> f(len, 0);
    PutFrameHeader(f.data(), session, len, cmd);
    return f;
}

// A short or failed send is fatal. MSG_NOSIGNAL turns a closed peer into an error return instead
// of SIGPIPE. Only called during login, while the TCP socket is still blocking.
void SendAll(int fd, const std::vector<std::uint8_t>& b) {
    if (send(fd, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size()))
        Fail("TCP send failed");
}

// The timeout applies to each chunk, not to the whole read. Returns false on timeout, poll error,
// closed connection or recv error. For example, 8 bytes arriving as 3 then 5 take two rounds.
bool ReadExact(int fd, std::uint8_t* p, std::size_t n, int timeoutMs) {
    std::size_t got = 0;
    while (got < n) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, timeoutMs) <= 0) return false;
        ssize_t r = recv(fd, p + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Reads the 8-byte header first, then the rest by the 16-bit length at offset 4. A declared length
// below 8 is raised to 8, so a length of 0 yields just the header.
std::vector<std::uint8_t> ReadFrame(int fd) {
    std::vector<std::uint8_t> f(8);
    if (!ReadExact(fd, f.data(), 8, 10000)) Fail("no reply from the server");
    std::size_t len = std::max<std::size_t>(Get16(f.data() + 4), 8);
    f.resize(len);
    if (len > 8 && !ReadExact(fd, f.data() + 8, len - 8, 10000)) Fail("reply cut short");
    return f;
}

// The counter lets a reply be matched to the request that asked for it.
std::vector<std::uint8_t> Handshake(std::uint16_t session, std::uint8_t flag,
                                    std::uint8_t counter) {
    std::vector<std::uint8_t> d(HandshakeSize);
    BuildHandshake(d.data(), session, flag, counter);
    return d;
}

// Tries the force option first, which can exceed the system maximum when privileged. If that is
// refused, it falls back to the ordinary option, which the kernel caps.
void SetBuffer(int fd, int option, int force, int bytes) {
    if (setsockopt(fd, SOL_SOCKET, force, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
}

// Brings one client up over blocking sockets in a fixed order: login, negotiation, UDP handshake.
// It then switches both sockets to non-blocking for Receive. Any refusal or timeout ends the
// program through Fail.
TClient Connect(const sockaddr_in& tcpAddr, const sockaddr_in& udpAddr, int index,
                const std::string& password) {
    TClient c;
    c.Tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(c.Tcp, reinterpret_cast<const sockaddr*>(&tcpAddr), sizeof tcpAddr) != 0)
        Fail(std::string("TCP connect: ") + std::strerror(errno));
    int one = 1;
    setsockopt(c.Tcp, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Each client gets a distinct name from its index, e.g. "load-7".
    SendAll(c.Tcp, BuildLoginRequest({"load-" + std::to_string(index), password, "1.2.0"}));
    auto r = ReadFrame(c.Tcp);
    // The command is the 16-bit value at offset 6. A successful login reply carries cmdLogin, and
    // any other value is reported as a refusal code.
    auto code = static_cast<std::int16_t>(Get16(r.data() + 6));
    if (code != cmdLogin)
        Fail("login of client " + std::to_string(index) + " refused: " + std::to_string(code) +
             " " + std::string(errors::ServerErrorText(code)));
    SendAll(c.Tcp, BuildNegotiateRequest({CodecCelp, 0}));
    // Other frames may arrive before the negotiation reply. Non-negative commands are skipped and
    // negative ones are errors.
    for (;;) {
        r = ReadFrame(c.Tcp);
        code = static_cast<std::int16_t>(Get16(r.data() + 6));
        if (code == cmdNegotiate) break;
        if (code < 0) Fail("negotiation refused: " + std::to_string(code));
    }
    TMemBuffer negotiated(r.data(), r.size());
    const TNegotiateReply reply = ParseNegotiateReply(negotiated);
    c.Session = reply.SessionId;
    c.Player = reply.OwnPlayer;

    c.Udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A 4 MiB receive buffer holds bursts of forwarded voice while the receive thread serves other
    // sockets.
    SetBuffer(c.Udp, SO_RCVBUF, SO_RCVBUFFORCE, 4 << 20);
    int on = 1;
    // Makes the kernel attach a nanosecond receive time to each datagram; Receive takes it as the
    // arrival time.
    setsockopt(c.Udp, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (connect(c.Udp, reinterpret_cast<const sockaddr*>(&udpAddr), sizeof udpAddr) != 0)
        Fail("UDP connect");
    // Up to 30 attempts. Each sends counter 1 + attempt and accepts only a reply echoing it:
    // attempt 2 sends 3 and waits for buf[7] == 3, so late replies to earlier attempts are
    // ignored.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 30) Fail("no UDP handshake reply for client " + std::to_string(index));
        auto hs = Handshake(c.Session, HandshakeRequest, static_cast<std::uint8_t>(1 + attempt));
        send(c.Udp, hs.data(), hs.size(), 0);
        std::uint8_t buf[64];
        pollfd pf{c.Udp, POLLIN, 0};
        bool done = false;
        // Keeps reading while datagrams come within 300 ms. A request from the server is answered
        // with its own counter echoed, as Receive does later.
        while (!done && poll(&pf, 1, 300) > 0) {
            ssize_t n = recv(c.Udp, buf, sizeof buf, 0);
            if (n == 12 && Get16(buf) == HandshakeMagic && buf[6] == HandshakeReply &&
                buf[7] == 1 + attempt)
                done = true;
            else if (n == 12 && Get16(buf) == HandshakeMagic && buf[6] == HandshakeRequest) {
                auto a = Handshake(c.Session, HandshakeRequest, buf[7]);
                send(c.Udp, a.data(), a.size(), 0);
            }
        }
        if (done) break;
    }
    // Non-blocking from here on, because Receive drains each socket until recv fails.
    fcntl(c.Tcp, F_SETFL, fcntl(c.Tcp, F_GETFL) | O_NONBLOCK);
    fcntl(c.Udp, F_SETFL, fcntl(c.Udp, F_GETFL) | O_NONBLOCK);
    return c;
}

// Payload: send time (ns), talker index, sequence; the rest fixed filler.
constexpr std::size_t Payload = EncodedFrameBytes;

// Results of one receive thread. Each thread has its own instance, and main merges them after
// join, so no locking is needed.
struct TReceiver {
    std::vector<std::uint32_t> DelaysUs;      // send to arrival in the receiving socket
    std::vector<std::uint32_t> ReadDelaysUs;  // send to the reading thread having it
    // Delivered counts valid voice datagrams. Invalid counts those with wrong size, magic, session
    // or checksum. Pings counts server handshake requests answered.
    std::uint64_t Delivered = 0, Invalid = 0, Pings = 0;
};

// Set by main after the send loop plus one second. Receive threads see it within epoll_wait's 100
// ms timeout.
std::atomic<bool> g_stop{false};
// Recorded frames carry no send time: then only arrivals are counted.
bool g_timestamped = true;

// Both sockets of each client go into one epoll set. The event data encodes index and kind: 2i for
// UDP and 2i+1 for TCP, so data 7 means the TCP socket of clients[3].
void Receive(std::vector<TClient*> clients, TReceiver& out) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i * 2;
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i]->Udp, &ev);
        ev.data.u64 = i * 2 + 1;
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i]->Tcp, &ev);
    }
    constexpr int N = 64;
    // Static thread_local keeps the 64 large datagram buffers off the stack and separate per
    // thread.
    static thread_local std::uint8_t bufs[N][MaxDatagram];
    mmsghdr msgs[N];
    iovec iov[N];
    alignas(cmsghdr) static thread_local char control[N][CMSG_SPACE(sizeof(timespec))];
    epoll_event events[256];
    std::uint8_t sink[65536];
    while (!g_stop.load(std::memory_order_relaxed)) {
        int n = epoll_wait(ep, events, 256, 100);
        for (int e = 0; e < n; ++e) {
            TClient& c = *clients[events[e].data.u64 / 2];
            if (events[e].data.u64 & 1) {
                // TCP messages are only drained and discarded, so they do not pile up unread.
                while (recv(c.Tcp, sink, sizeof sink, 0) > 0) {
                }
                continue;
            }
            // recvmmsg takes up to 64 datagrams per call. The headers are reset before each call
            // because the kernel overwrites msg_len and msg_controllen.
            for (;;) {
                for (int i = 0; i < N; ++i) {
                    iov[i] = {bufs[i], sizeof bufs[i]};
                    msgs[i] = {};
                    msgs[i].msg_hdr.msg_iov = &iov[i];
                    msgs[i].msg_hdr.msg_iovlen = 1;
                    msgs[i].msg_hdr.msg_control = control[i];
                    msgs[i].msg_hdr.msg_controllen = sizeof control[i];
                }
                int got = recvmmsg(c.Udp, msgs, N, MSG_DONTWAIT, nullptr);
                if (got <= 0) break;
                // Wall time of the read, the same clock as the send stamps. It gives the read
                // delay and is the arrival time when no kernel timestamp is attached.
                std::int64_t now = WallNs();
                for (int i = 0; i < got; ++i) {
                    std::uint8_t* d = bufs[i];
                    std::size_t len = msgs[i].msg_len;
                    // 12-byte handshake datagrams are server requests: each is answered with its
                    // counter echoed and counted as a ping. Other handshake types are dropped.
                    if (len == 12 && Get16(d) == HandshakeMagic) {
                        if (d[6] == HandshakeRequest) {
                            auto a = Handshake(c.Session, HandshakeRequest, d[7]);
                            send(c.Udp, a.data(), a.size(), 0);
                            out.Pings++;
                        }
                        continue;
                    }
                    // A forwarded voice datagram must be 16 header bytes plus one full payload,
                    // with the frame magic and this client's own session at offset 2.
                    if (len != 16 + Payload || Get16(d) != FrameMagic ||
                        Get16(d + 2) != c.Session) {
                        out.Invalid++;
                        continue;
                    }
                    // The checksum at offset 12 covers the datagram with that field zeroed, so it
                    // is cleared before recomputing.
                    std::uint32_t crc = Get32(d + 12);
                    Put32(d + 12, 0);
                    if (CalcCRC(d, len) != crc) {
                        out.Invalid++;
                        continue;
                    }
                    out.Delivered++;
                    if (!g_timestamped) continue;
                    std::int64_t sent;
                    // The first 8 payload bytes hold the sender's WallNs stamp, written by main's
                    // send loop.
                    std::memcpy(&sent, d + 16, sizeof sent);
                    std::int64_t arrived = now;
                    for (cmsghdr* cm = CMSG_FIRSTHDR(&msgs[i].msg_hdr); cm;
                         cm = CMSG_NXTHDR(&msgs[i].msg_hdr, cm))
                        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_TIMESTAMPNS) {
                            timespec ts;
                            std::memcpy(&ts, CMSG_DATA(cm), sizeof ts);
                            arrived = std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
                        }
                    // A negative difference counts as zero. Values are stored as 32-bit
                    // microseconds, so 1.5 ms becomes 1500.
                    out.DelaysUs.push_back(static_cast<std::uint32_t>(
                        std::max<std::int64_t>(0, arrived - sent) / 1000));
                    out.ReadDelaysUs.push_back(
                        static_cast<std::uint32_t>(std::max<std::int64_t>(0, now - sent) / 1000));
                }
                // Fewer than 64 means the socket is drained; a full batch may leave more, so it
                // reads again.
                if (got < N) break;
            }
        }
    }
    close(ep);
}

// CPU seconds of a process: user plus system ticks (fields 14 and 15 of /proc/PID/stat) divided by
// the tick rate. Parsing starts after the last ')', since the command name may contain spaces or
// parentheses. The count then starts at field 3 after skipping ") ". Returns -1 when no ')' is
// found.
double ProcessCpuSeconds(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = s.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Prints to stdout; main returns 0 after it.
void Usage() {
    std::puts(
        "usage: chorvanta-load [--host H] [--port P] [--clients N] [--talkers K] [--duration S]\n"
        "                      [--password PW] [--interval-ms MS] [--recv-threads T] [--server-pid "
        "PID]\n"
        "                      [--payload FILE]\n"
        "N clients log in and shake hands; K of them send one 144-byte voice frame every 240 ms\n"
        "for S seconds. Reports datagrams expected, delivered and lost, forwarding delay\n"
        "percentiles and, with --server-pid, the server's CPU use over the talking period.\n"
        "--payload FILE sends the 144-byte frames of FILE in turn (real coded speech, for\n"
        "clients that decode it) instead of timestamped filler; delays are then not measured.");
}

}  // namespace

int main(int argc, char** argv) {
    TOptions o;
    // Every option except --help takes the next argument as its value. atoi and atof turn
    // unparsable numbers into 0, which the range check rejects for all numeric options but
    // --talkers and --server-pid.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        }
        if (i + 1 >= argc) Fail(a + " needs a value (see --help)");
        std::string v = argv[++i];
        if (a == "--host")
            o.Host = v;
        else if (a == "--port")
            o.Port = std::atoi(v.c_str());
        else if (a == "--clients")
            o.Clients = std::atoi(v.c_str());
        else if (a == "--talkers")
            o.Talkers = std::atoi(v.c_str());
        else if (a == "--duration")
            o.Duration = std::atof(v.c_str());
        else if (a == "--password")
            o.Password = v;
        else if (a == "--interval-ms")
            o.IntervalMs = std::atoi(v.c_str());
        else if (a == "--recv-threads")
            o.RecvThreads = std::atoi(v.c_str());
        else if (a == "--server-pid")
            o.ServerPid = std::atol(v.c_str());
        else if (a == "--payload")
            o.PayloadFile = v;
        else
            Fail("unknown option " + a + " (see --help)");
    }
    // Allows 1 to 255 clients and 0 to Clients talkers. The port may be at most 65534 because UDP
    // uses Port + 1. Duration, interval and thread count must be positive.
    if (o.Clients < 1 || o.Clients > 255 || o.Talkers < 0 || o.Talkers > o.Clients || o.Port < 1 ||
        o.Port > 65534 || o.Duration <= 0 || o.IntervalMs < 1 || o.RecvThreads < 1)
        Fail("bad option values (see --help)");

    std::vector<std::uint8_t> recorded;
    if (!o.PayloadFile.empty()) {
        std::ifstream f(o.PayloadFile, std::ios::binary);
        recorded.assign(std::istreambuf_iterator<char>(f), {});
        // The file must open, be non-empty and hold whole frames: 288 bytes give 2 frames, while
        // 300 bytes are refused.
        if (!f.is_open() || recorded.empty() || recorded.size() % Payload != 0)
            Fail("--payload needs a file of whole " + std::to_string(Payload) + "-byte frames");
        g_timestamped = false;
    }

    // Each client holds two descriptors, so the soft limit is raised to the hard one.
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);

    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    if (getaddrinfo(o.Host.c_str(), nullptr, &hints, &res) != 0 || !res)
        Fail("cannot resolve " + o.Host);
    // Only the first IPv4 result is used: TCP goes to the given port and UDP to the next one.
    sockaddr_in tcpAddr = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
    freeaddrinfo(res);
    sockaddr_in udpAddr = tcpAddr;
    tcpAddr.sin_port = htons(static_cast<std::uint16_t>(o.Port));
    udpAddr.sin_port = htons(static_cast<std::uint16_t>(o.Port + 1));

    std::vector<TClient> clients;
    clients.reserve(o.Clients);
    std::int64_t t0 = NowNs();
    // Clients connect one after another, so the time printed is the sum of all logins.
    for (int i = 0; i < o.Clients; ++i) clients.push_back(Connect(tcpAddr, udpAddr, i, o.Password));
    std::printf("%d clients logged in and shook hands in %.2f s\n", o.Clients,
                double(NowNs() - t0) / 1e9);

    std::vector<TReceiver> receivers(o.RecvThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < o.RecvThreads; ++t) {
        std::vector<TClient*> mine;
        // Clients are dealt round-robin: with 10 clients and 3 threads, thread 0 gets 0, 3, 6 and
        // 9.
        for (int i = t; i < o.Clients; i += o.RecvThreads) mine.push_back(&clients[i]);
        // Expected delays for this thread: each talker's frames reach Clients - 1 others over
        // Duration*1000/IntervalMs ticks, split across threads, plus 10% and 1024. With 2 talkers,
        // 10 clients, 10 s, 240 ms and one thread, that is 825 + 1024 = 1849.
        auto expect = static_cast<std::size_t>(double(o.Talkers) * (o.Clients - 1) * o.Duration *
                                               1000 / o.IntervalMs / o.RecvThreads * 1.1) +
                      1024;
        receivers[t].DelaysUs.reserve(expect);
        receivers[t].ReadDelaysUs.reserve(expect);
        threads.emplace_back(Receive, mine, std::ref(receivers[t]));
    }

    // Talkers spread evenly over the interval, as independent speakers would be.
    std::uint64_t sent = 0;
    std::int64_t interval = std::int64_t(o.IntervalMs) * 1000000;
    // Sending begins 100 ms from now, after the receive threads have been started.
    std::int64_t start = NowNs() + 100000000;
    std::int64_t end = start + static_cast<std::int64_t>(o.Duration * 1e9);
    double cpu0 = o.ServerPid ? ProcessCpuSeconds(o.ServerPid) : 0;
    double self0 = ProcessCpuSeconds(getpid());
    std::int64_t wall0 = NowNs();
    std::vector<std::uint8_t> payload(Payload, 0x55);
    std::vector<std::uint8_t> d(16 + Payload);
    // In each tick, talker k sends at start + tick*interval + interval*k/Talkers; with 2 talkers
    // at 240 ms they send at 0 and 120 ms. The loop ends at the first tick with no send time
    // before end.
    for (std::int64_t tick = 0;; ++tick) {
        bool any = false;
        for (int k = 0; k < o.Talkers; ++k) {
            std::int64_t when = start + tick * interval + interval * k / o.Talkers;
            if (when >= end) continue;
            any = true;
            timespec ts{static_cast<time_t>(when / 1000000000),
                        static_cast<long>(when % 1000000000)};
            // An absolute deadline on the monotonic clock keeps the pacing from drifting by the
            // time spent sending. Interrupted sleeps are resumed.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            // The talkers are the first Talkers clients.
            TClient& c = clients[k];
            if (recorded.empty()) {
                // The send time and the talker, for the receivers' delay figures.
                std::int64_t now = WallNs();
                std::memcpy(payload.data(), &now, sizeof now);
                Put32(payload.data() + 8, static_cast<std::uint32_t>(k));
            } else {
                const std::size_t frames = recorded.size() / Payload;
                // Recorded frames go out in turn by sequence number and wrap around: with 3
                // frames, the fourth send repeats the first.
                std::memcpy(payload.data(), &recorded[(c.Seq % frames) * Payload], Payload);
            }
            BuildVoiceDatagram(d.data(), c.Session, c.Player, ++c.Seq, payload.data(),
                               payload.size());
            // Only sends that went out whole count toward the expected forwards.
            if (send(c.Udp, d.data(), d.size(), 0) == static_cast<ssize_t>(d.size())) ++sent;
        }
        if (!any) break;
    }
    std::int64_t wall1 = NowNs();
    double cpu1 = o.ServerPid ? ProcessCpuSeconds(o.ServerPid) : 0;
    double self1 = ProcessCpuSeconds(getpid());
    // Let the last datagrams arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Set after the one-second grace so datagrams still in flight are counted.
    g_stop = true;
    for (auto& t : threads) t.join();

    std::vector<std::uint32_t> delays, readDelays;
    std::uint64_t delivered = 0, invalid = 0, pings = 0;
    for (auto& r : receivers) {
        delivered += r.Delivered;
        invalid += r.Invalid;
        pings += r.Pings;
        delays.insert(delays.end(), r.DelaysUs.begin(), r.DelaysUs.end());
        readDelays.insert(readDelays.end(), r.ReadDelaysUs.begin(), r.ReadDelaysUs.end());
    }
    std::sort(delays.begin(), delays.end());
    std::sort(readDelays.begin(), readDelays.end());
    // Percentile in milliseconds from the sorted microseconds: the index is p% of the size, capped
    // at the last element. For p 99.9 over 1000 values that is index 999.
    auto pctOf = [](const std::vector<std::uint32_t>& v, double p) -> double {
        if (v.empty()) return 0;
        std::size_t i =
            std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * double(v.size())));
        return v[i] / 1000.0;
    };
    auto pct = [&](double p) { return pctOf(delays, p); };
    // Every sent datagram should reach every client except its talker, so 100 sent with 10 clients
    // expect 900.
    std::uint64_t expected = sent * std::uint64_t(o.Clients - 1);
    // If more arrive than expected, lost is zero rather than wrapping.
    std::uint64_t lost = expected > delivered ? expected - delivered : 0;
    // Rates use the span of the send loop only, not the grace second.
    double secs = double(wall1 - wall0) / 1e9;
    std::printf("voice datagrams sent      %" PRIu64 " (%.0f/s)\n", sent, double(sent) / secs);
    std::printf("forwards expected         %" PRIu64 " (%.0f/s)\n", expected,
                double(expected) / secs);
    std::printf("forwards delivered        %" PRIu64 "\n", delivered);
    std::printf("forwards lost             %" PRIu64 " (%.4f%%)\n", lost,
                expected ? 100.0 * double(lost) / double(expected) : 0.0);
    std::printf("invalid datagrams         %" PRIu64 "\n", invalid);
    std::printf("server pings answered     %" PRIu64 "\n", pings);
    if (!g_timestamped)
        std::printf(
            "delays                    not measured (recorded frames carry no send time)\n");
    else {
        std::printf(
            "forwarding delay ms       p50 %.3f  p90 %.3f  p99 %.3f  p99.9 %.3f  max %.3f\n",
            pct(50), pct(90), pct(99), pct(99.9), delays.empty() ? 0.0 : delays.back() / 1000.0);
        std::printf("  (send to arrival in the receiving socket, kernel timestamps)\n");
        std::printf(
            "delay until read ms       p50 %.3f  p90 %.3f  p99 %.3f  p99.9 %.3f  max %.3f\n",
            pctOf(readDelays, 50), pctOf(readDelays, 90), pctOf(readDelays, 99),
            pctOf(readDelays, 99.9), readDelays.empty() ? 0.0 : readDelays.back() / 1000.0);
        std::printf("  (includes this program's own reading of %d sockets)\n", o.Clients);
    }
    // A share of one core over the send span: 1.5 CPU seconds over 10 s prints 15.0%.
    std::printf("load generator CPU        %.1f%% of one core\n", 100.0 * (self1 - self0) / secs);
    if (o.ServerPid)
        std::printf("server CPU                %.1f%% of one core over %.1f s\n",
                    100.0 * (cpu1 - cpu0) / secs, secs);

    // Each client sends a leave frame with its session before the sockets close.
    for (auto& c : clients) {
        auto leave = Frame(cmdLeave, 8, c.Session);
        send(c.Tcp, leave.data(), leave.size(), MSG_NOSIGNAL);
    }
    for (auto& c : clients) {
        close(c.Tcp);
        close(c.Udp);
    }
    // Returns 3 when anything was lost or invalid, so a script can detect it.
    return lost == 0 && invalid == 0 ? 0 : 3;
}
