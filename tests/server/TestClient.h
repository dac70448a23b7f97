/*
 * Runs a real TServer in-process and talks to it through raw sockets, so that tests see the wire
 * format and not a client library. TServerRunner binds the server to loopback on its own thread,
 * and TTestClient connects over TCP to that port and sends UDP to the port one above it. Every
 * frame has an 8-byte header with the length at offset 4 and the code at offset 6. Join has to run
 * first, because it fills info, and the session id and player id in info are stamped into every
 * later frame, handshake and voice datagram. Reads poll with timeouts, and server pings are
 * answered while a test waits.
 */
#pragma once

// A raw protocol client and an in-process server for the server tests: frames and
// datagrams are built byte by byte here, independent of the client session code.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/Protocol.h"
#include "server/Server.h"
#include "support/TempDir.h"

namespace orvane::server::test {

using orvane::test::TTempDir;

using Bytes = std::vector<std::uint8_t>;

// Reads the signed 16-bit reply code at offset 6, so the frame must hold at least 8 bytes.
inline std::int16_t Code(const Bytes& f) {
    return static_cast<std::int16_t>(proto::Get16(f.data() + 6));
}

// A server running on its own thread on 127.0.0.1 with a free port pair.
class TServerRunner {
  public:
    explicit TServerRunner(TServerConfig config, std::vector<TRoomEntry> rooms = {},
                           std::string roomsPath = {}, std::string configPath = {},
                           std::string passwordsPath = {}) {
        // Port 0 asks for a free port, and the chosen port is read back through TcpPort.
        config.Port = 0;
        TServer::TOptions o;
        o.BindAddress = "127.0.0.1";
        o.Quiet = true;
        o.RoomsPath = std::move(roomsPath);
        o.ConfigPath = std::move(configPath);
        o.PasswordsPath = std::move(passwordsPath);
        server_ = std::make_unique<TServer>(std::move(config), std::move(rooms), o);
        // Bind runs on the constructing thread before Run starts, so Port() is ready as soon as
        // the constructor returns and clients can connect at once.
        server_->Bind();
        thread_ = std::thread([this] { server_->Run(); });
    }
    // Stop is called before join, and join waits for Run to return on the server thread.
    ~TServerRunner() {
        server_->Stop();
        thread_.join();
    }
    std::uint16_t Port() const { return server_->TcpPort(); }
    const TDropCounters& Drops() const { return server_->Drops(); }

  private:
    std::unique_ptr<TServer> server_;
    std::thread thread_;
};

// Holds what Join parses from the negotiation reply: the user's ids, then rooms and players in the
// order the reply lists them.
struct TJoinInfo {
    PlayerId Player = 0;
    std::uint16_t SessionId = 0;
    std::vector<std::pair<RoomId, std::string>> Rooms;
    struct P {
        PlayerId Id;
        RoomId Room;
        std::string Name;
    };
    std::vector<P> Players;
};

class TTestClient {
  public:
    // receiveBuffer > 0 shrinks the TCP receive buffer, for a client that reads slowly.
    explicit TTestClient(std::uint16_t port, int receiveBuffer = 0) : port_(port) {
        tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // This is set before connect so that the smaller buffer is in place from the start, and
        // the kernel may adjust the value.
        if (receiveBuffer > 0)
            setsockopt(tcp_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in sa = Addr(port);
        if (connect(tcp_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            throw std::runtime_error("connect failed");
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = Addr(0);
        // The UDP socket binds to an ephemeral loopback port so the server has an address to reply
        // to, and SendUdp addresses each datagram explicitly.
        bind(udp_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~TTestClient() {
        if (tcp_ >= 0) close(tcp_);
        close(udp_);
    }
    TTestClient(const TTestClient&) = delete;
    TTestClient& operator=(const TTestClient&) = delete;

    static sockaddr_in Addr(std::uint16_t port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sa;
    }

    void SendRaw(const Bytes& b) {
        // MSG_NOSIGNAL keeps a peer-closed socket from raising SIGPIPE, and a short write counts
        // as failure instead of being retried.
        if (send(tcp_, b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size()))
            throw std::runtime_error("send failed");
    }

    // A request frame with this client's session id; payload after the 8-byte header.
    Bytes Frame(std::int16_t cmd, const Bytes& payload = {}) const {
        // The length field covers header plus payload, so a 2-byte payload gives 10.
        Bytes f(8 + payload.size());
        // Before Join, info.SessionId is 0, so login and negotiation go out with session 0.
        proto::PutFrameHeader(f.data(), info.SessionId, f.size(), cmd);
        std::copy(payload.begin(), payload.end(), f.begin() + 8);
        return f;
    }
    static Bytes Str30(const std::string& s) {
        Bytes b(31);
        proto::PutString30(b.data(), s);
        return b;
    }
    void Request(std::int16_t cmd, const Bytes& payload = {}) { SendRaw(Frame(cmd, payload)); }
    void RequestByte(std::int16_t cmd, std::uint8_t v) { Request(cmd, Bytes{v}); }
    void RequestText(std::int16_t cmd, const std::string& s) { Request(cmd, Str30(s)); }

    void SendLogin(const std::string& name, const std::string& password,
                   const std::string& version = "1.2.0") {
        // The login payload is three 31-byte fields in the order name, password, version, which
        // makes 93 bytes and a 101-byte frame.
        Bytes p = Str30(name), pw = Str30(password), v = Str30(version);
        p.insert(p.end(), pw.begin(), pw.end());
        p.insert(p.end(), v.begin(), v.end());
        SendRaw(Frame(proto::cmdLogin, p));
    }
    void SendNegotiate(std::uint8_t codec = 1, std::uint8_t mixing = 0) {
        SendRaw(Frame(proto::cmdNegotiate, Bytes{codec, mixing}));
    }

    // The next frame; empty when the server closed the connection. Fails after timeoutMs.
    Bytes ReadFrame(int timeoutMs = 10000) {
        Bytes h = ReadExact(8, timeoutMs);
        if (h.size() < 8) return {};
        // The length includes the header, and a value below 8 is raised to 8 so that len - 8
        // cannot wrap; such a frame comes back as its bare header.
        std::size_t len = std::max<std::size_t>(proto::Get16(h.data() + 4), 8);
        Bytes rest = ReadExact(len - 8, timeoutMs);
        // A close in mid-frame is an error, unlike a close before any header byte, which means the
        // server hung up.
        if (rest.size() < len - 8) throw std::runtime_error("frame cut short");
        h.insert(h.end(), rest.begin(), rest.end());
        return h;
    }
    // Skips frames until one with the code arrives.
    Bytes ReadUntil(std::int16_t code, int timeoutMs = 10000) {
        for (;;) {
            Bytes f = ReadFrame(timeoutMs);
            if (f.empty())
                throw std::runtime_error("closed while waiting for " + std::to_string(code));
            if (Code(f) == code) return f;
        }
    }
    // The next cmdPlayerLeft for this player.
    void ReadLeft(PlayerId player) {
        // Byte 8, the first payload byte, is the leaving player's id, and departures of other
        // players are skipped.
        while (ReadUntil(proto::cmdPlayerLeft)[8] != player) {
        }
    }
    // True once the server has closed the connection; frames before that are skipped.
    bool WaitClosed(int timeoutMs = 10000) {
        // A timeout, or any other exception from reading, turns into false.
        try {
            for (;;)
                if (ReadFrame(timeoutMs).empty()) return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // Login, negotiation and UDP handshake. Throws when any step is refused.
    TJoinInfo Join(const std::string& name, const std::string& password = "") {
        SendLogin(name, password);
        Bytes r = ReadFrame();
        // Reply code 1 means the login was accepted; a close or any other code aborts, with the
        // code in the message.
        if (r.empty() || Code(r) != 1)
            throw std::runtime_error("login refused: " +
                                     (r.empty() ? std::string("closed") : std::to_string(Code(r))));
        loginReply = r;
        SendNegotiate();
        Bytes n = ReadFrame();
        if (n.empty() || Code(n) != 2) throw std::runtime_error("negotiation refused");
        // info is reset so that a second Join does not append to the earlier lists.
        info = {};
        // In the negotiation reply, offset 2 holds the session id, 8 the room count, 9 the player
        // count and 10 the user's id. Entries start at 12: rooms take 32 bytes each (id, then a
        // 31-byte name) and players 33 bytes (id, room, name). Two rooms and one player give 12 +
        // 64 + 33 = 109 bytes.
        info.SessionId = proto::Get16(n.data() + 2);
        info.Player = n[10];
        const std::uint8_t* p = n.data() + 12;
        for (int i = 0; i < n[8]; ++i, p += 32)
            info.Rooms.emplace_back(p[0], proto::GetString30(p + 1));
        for (int i = 0; i < n[9]; ++i, p += 33)
            info.Players.push_back({p[0], p[1], proto::GetString30(p + 2)});
        Handshake();
        return info;
    }

    // Sends handshake requests until the reply arrives (answering pings on the way).
    void Handshake() {
        // Twenty attempts of 500 ms each give about 10 s before failing, and counter_ wraps at
        // 256.
        for (int attempt = 0; attempt < 20; ++attempt) {
            ++counter_;
            SendUdp(HandshakeDatagram(1, counter_));
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (std::chrono::steady_clock::now() < deadline) {
                auto d = RecvUdp(100);
                // Only 12-byte datagrams that start with the magic count here, so early voice
                // traffic is ignored.
                if (!d || d->size() != 12 || proto::Get16(d->data()) != proto::HandshakeMagic)
                    continue;
                // Byte 6 is the flag and byte 7 the counter, and a flag of 1 from the server is
                // echoed back with its counter.
                if ((*d)[6] == 1) SendUdp(HandshakeDatagram(1, (*d)[7]));  // the server's ping
                // A reply counts only if it carries this attempt's counter, so late replies to
                // earlier attempts are skipped.
                if ((*d)[6] == 2 && (*d)[7] == counter_) return;
            }
        }
        throw std::runtime_error("no handshake reply");
    }

    Bytes HandshakeDatagram(std::uint8_t flag, std::uint8_t counter) const {
        Bytes d(proto::HandshakeSize);
        proto::BuildHandshake(d.data(), info.SessionId, flag, counter);
        return d;
    }
    // A voice datagram with a correct checksum.
    Bytes Voice(std::uint32_t seq, std::size_t payload = 144, std::uint8_t fill = 0x5A) const {
        const Bytes body(payload, fill);
        // The voice header takes 16 bytes, so the default 144-byte payload makes a 160-byte
        // datagram.
        Bytes d(16 + payload);
        proto::BuildVoiceDatagram(d.data(), info.SessionId, info.Player, seq, body.data(), payload);
        return d;
    }
    void SendUdp(const Bytes& d) {
        // sendto's result is not checked, so a lost datagram shows up only as a missing reply.
        sockaddr_in sa = Addr(static_cast<std::uint16_t>(port_ + 1));
        sendto(udp_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    std::optional<Bytes> RecvUdp(int timeoutMs) {
        pollfd p{udp_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        // A datagram longer than 2048 bytes would be cut to this size by recv.
        Bytes b(2048);
        ssize_t n = recv(udp_, b.data(), b.size(), 0);
        if (n < 0) return std::nullopt;
        b.resize(static_cast<std::size_t>(n));
        return b;
    }
    // The next voice datagram; server handshake requests on the way are answered as the
    // client does (hFlag 1, same counter).
    std::optional<Bytes> RecvVoice(int timeoutMs = 5000) {
        // The deadline is fixed, so answering pings does not extend the wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return std::nullopt;
            auto d = RecvUdp(static_cast<int>(left));
            if (!d) return std::nullopt;
            // Any handshake-magic datagram of 12 bytes or more is swallowed here, a looser test
            // than the exact size Handshake checks.
            if (d->size() >= 12 && proto::Get16(d->data()) == proto::HandshakeMagic) {
                if ((*d)[6] == 1) SendUdp(HandshakeDatagram(1, (*d)[7]));
                continue;
            }
            return d;
        }
    }

    // Ends the connection with a reset, as a killed process would.
    void Abort() {
        // Linger on with a zero timeout makes close send a reset, and setting tcp_ to -1 keeps the
        // destructor from closing the descriptor again.
        linger l{1, 0};
        setsockopt(tcp_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(tcp_);
        tcp_ = -1;
    }

    int TcpFd() const { return tcp_; }

    // This is public, so tests can read the ids or overwrite them to forge frames.
    TJoinInfo info;
    Bytes loginReply;

  private:
    Bytes ReadExact(std::size_t n, int timeoutMs) {
        Bytes b;
        b.reserve(n);
        std::uint8_t buf[4096];
        while (b.size() < n) {
            pollfd p{tcp_, POLLIN, 0};
            // The timeout applies to each poll, not to the whole read, so a slow trickle can run
            // past timeoutMs.
            if (poll(&p, 1, timeoutMs) <= 0) throw std::runtime_error("timeout reading a frame");
            ssize_t r = recv(tcp_, buf, std::min(sizeof buf, n - b.size()), 0);
            // On close or error the bytes read so far are returned, and callers tell a close from
            // a full read by the size.
            if (r <= 0) return b;
            b.insert(b.end(), buf, buf + r);
        }
        return b;
    }

    std::uint16_t port_;
    int tcp_ = -1, udp_ = -1;
    std::uint8_t counter_ = 0;
};

}  // namespace orvane::server::test
