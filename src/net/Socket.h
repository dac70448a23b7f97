#pragma once

// POSIX sockets behind the few operations the network session needs: a TCP client
// connection with an input buffer, and a UDP socket that talks to one server.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "session/Types.h"

namespace orvane {

// Socket failures. The session tells three of them apart (timed out, refused, host not found)
// and reports each with its own code.
class ESocketError : public EOrvaneError {
  public:
    static constexpr int TimedOut = 10060;      // connect timed out, host unreachable
    static constexpr int Refused = 10061;       // nothing listens on the port
    static constexpr int HostNotFound = 11001;  // the name does not resolve
    static constexpr int Closed = 10054;        // the peer closed the connection
    static constexpr int Aborted = 10004;       // the owner's abort descriptor became readable

    ESocketError(int code, const std::string& message) : EOrvaneError(message), code_(code) {}
    const char* ClassName() const noexcept override { return "ESocketError"; }
    int Code() const noexcept { return code_; }

  private:
    int code_;
};

// An IPv4 or IPv6 socket address.
struct TSocketAddress {
    sockaddr_storage Storage{};
    socklen_t Length = 0;

    int Family() const { return Storage.ss_family; }
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);
    // Same host address, port ignored.
    bool SameHost(const TSocketAddress& other) const;
    // Same host address and same port.
    bool SameEndpoint(const TSocketAddress& other) const {
        return SameHost(other) && Port() == other.Port();
    }
    std::string HostText() const;
    static TSocketAddress Loopback(std::uint16_t port);
};

// Blocking TCP client connection.
//
// Threads: one reader (ReadExact, ReceiveInput, Buffered), one writer (Write) and any
// thread calling Close, IsOpen or PeerClosed at once. Close only shuts the socket down,
// which wakes a blocked reader; the descriptor is released by the destructor, after the
// threads that use it have ended.
using TAbortFds = std::array<int, 2>;

class TTcpConnection {
  public:
    static constexpr int ConnectTimeoutMs = 10000;
    // TCP keepalive of the control connection: a path that drops everything is noticed after
    // about 5 + 3 * 3 = 14 s without traffic.
    static constexpr int KeepAliveIdleS = 5;
    static constexpr int KeepAliveIntervalS = 3;
    static constexpr int KeepAliveProbes = 3;

    TTcpConnection(std::string host, std::uint16_t port);
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // A descriptor that, once readable, ends every wait of Open, ReceiveInput and the reads
    // that wait with a time-out (they raise ESocketError Aborted) and of WaitPeerClosed (which
    // then returns at once). It is only polled, never read: a program that is told to stop
    // makes it readable for good. -1: none.
    void SetAbortFd(int fd) { abortFds_[0] = fd; }
    // Ends this connection's waits as the abort descriptor does, for good, but for this
    // connection alone (the user's Cancel of one attempt, a leave cut short). Safe from any
    // thread.
    void Cancel();
    // True once the abort descriptor is readable or Cancel was called.
    bool AbortRequested() const;

    // Resolves the host and connects, failing within ConnectTimeoutMs.
    void Open();
    // Takes over an already connected stream socket (socket pairs in tests and tools).
    void Adopt(int fd);
    // Shuts the connection down; a read blocked on another thread returns with an error.
    void Close();
    bool IsOpen() const { return open_.load(std::memory_order_acquire); }
    // True once a read has met the end of the stream: the peer closed its side in order (a
    // reset or a time-out leaves it false).
    bool EndedByPeer() const { return peerClosed_.load(std::memory_order_acquire); }
    // True once the peer has closed its side (or the connection is gone).
    bool PeerClosed() const;
    // Waits up to timeoutMs for the peer to close its side.
    bool WaitPeerClosed(int timeoutMs) const;

    // Writes the whole block.
    void Write(const void* data, std::size_t size);
    // Reads exactly size bytes, taking buffered input first; blocks until they arrived.
    // Raises ESocketError when the connection ends first.
    void ReadExact(void* data, std::size_t size);
    // Receives whatever arrives within timeoutMs into the input buffer; returns the
    // number of bytes added (0 on time-out). Raises when the connection has ended.
    std::size_t ReceiveInput(int timeoutMs);
    // Bytes waiting in the input buffer.
    std::size_t Buffered() const { return input_.size() - inputPos_; }
    // Bytes the input buffer holds, already read ones included.
    std::size_t Retained() const { return input_.size(); }

    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    // The address the connection reached (valid after Open).
    const TSocketAddress& PeerAddress() const { return peer_; }

  private:
    void CheckUsable() const;
    [[noreturn]] void RaiseClosed();
    std::size_t ReceiveSome(int timeoutMs);

    std::string host_;
    std::uint16_t port_;
    int fd_ = -1;
    TAbortFds abortFds_{-1, -1};
    int cancelFd_ = -1;  // our own eventfd, polled beside the abort descriptor
    std::atomic<bool> open_{false};
    std::atomic<bool> peerClosed_{false};
    TSocketAddress peer_;
    std::vector<std::uint8_t> input_;
    std::size_t inputPos_ = 0;
};

// What one TUdpSocket::Receive took from the socket.
struct TUdpReceipt {
    enum class TKind {
        None,      // nothing arrived in time (or the socket was interrupted)
        Datagram,  // one datagram of the peer, Size bytes
        Oversize,  // one datagram of the peer larger than the capacity: dropped
        Stranger,  // one datagram from any other address or port: dropped
    };
    TKind Kind = TKind::None;
    std::size_t Size = 0;
};

// UDP socket bound to a free local port, sending to one peer and accepting datagrams only
// from that peer: its address and its port. One sender and one receiver thread may use it at
// once.
class TUdpSocket {
  public:
    TUdpSocket() = default;
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // Binds to any free local port of the peer's address family; the peer's port is
    // where datagrams are sent.
    void Open(const TSocketAddress& peer);
    bool IsOpen() const { return fd_ >= 0; }
    std::uint16_t LocalPort() const;

    // Sends one datagram to the peer. Raises ESocketError on failure.
    void Send(const void* data, std::size_t size);
    // Takes one datagram of at most capacity bytes, waiting up to timeoutMs (0: only one
    // already waiting). Whatever anybody sends is taken from the socket and handed back as
    // None, a Datagram of the peer, or a dropped Oversize or Stranger; the caller goes straight
    // on to the next one. Raises ESocketError only when the socket itself fails.
    TUdpReceipt Receive(void* data, std::size_t capacity, int timeoutMs);
    // Wakes a blocked Receive; later calls return None at once.
    void Interrupt();

  private:
    int fd_ = -1;
    int timeoutMs_ = -1;  // the receive timeout set on the socket (-1: none)
    std::atomic<bool> interrupted_{false};
    TSocketAddress peer_;
};

}  // namespace orvane
