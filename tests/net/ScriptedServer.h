#pragma once

// A voice server whose every move a test writes out: TCP and UDP on 127.0.0.1 (UDP at the
// TCP port + 1), with helpers that build the frames and datagrams of the protocol.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/Protocol.h"
#include "net/TcpClient.h"
#include "net/UDPPacket.h"

namespace orvane::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Frame(std::int16_t command, const Bytes& payload = {}, std::uint16_t sid = 0,
                   int length = -1) {
    Bytes f(8);
    proto::PutFrameHeader(f.data(), sid, length >= 0 ? std::size_t(length) : 8 + payload.size(),
                          command);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

inline Bytes Str30(const std::string& s) {
    Bytes b(31);
    proto::PutString30(b.data(), s);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes LoginReply(const std::string& serverName, const Bytes& codecs) {
    Bytes name(32);
    name[0] = static_cast<std::uint8_t>(serverName.size());
    std::memcpy(name.data() + 1, serverName.data(), serverName.size());
    Bytes p = name;
    p.push_back(static_cast<std::uint8_t>(codecs.size()));
    p.insert(p.end(), codecs.begin(), codecs.end());
    return Frame(proto::cmdLogin, p);
}

struct TRoomRec {
    RoomId Id;
    std::string Name;
};
struct TPlayerRec {
    PlayerId Id;
    RoomId Room;
    std::string Name;
};

inline Bytes NegotiationReply(std::uint16_t sid, PlayerId own, const std::vector<TRoomRec>& rooms,
                              const std::vector<TPlayerRec>& players) {
    Bytes p{static_cast<std::uint8_t>(rooms.size()), static_cast<std::uint8_t>(players.size()), own,
            0};
    for (auto& r : rooms) p = Cat({p, Bytes{r.Id}, Str30(r.Name)});
    for (auto& pl : players) p = Cat({p, Bytes{pl.Id, pl.Room}, Str30(pl.Name)});
    return Frame(proto::cmdNegotiate, p, sid);
}

inline Bytes Handshake(std::uint16_t sid, std::uint8_t flag, std::uint8_t counter) {
    Bytes d(12);
    proto::BuildHandshake(d.data(), sid, flag, counter);
    return d;
}

inline Bytes VoiceDatagram(std::uint16_t sid, PlayerId player, std::uint32_t seq,
                           const Bytes& payload) {
    Bytes d(payload.size() + 16);
    proto::BuildVoiceDatagram(d.data(), sid, player, seq, payload.data(), payload.size());
    return d;
}

class TScriptedServer {
  public:
    explicit TScriptedServer(const char* host = "127.0.0.1") {
        for (int attempt = 0; attempt < 50 && port_ == 0; ++attempt) TryBind(host);
        if (port_ == 0) throw std::runtime_error("no free TCP/UDP port pair");
    }
    ~TScriptedServer() {
        answering_ = false;
        if (answerer_.joinable()) answerer_.join();
        CloseConnection();
        if (listen_ >= 0) close(listen_);
        if (udp_ >= 0) close(udp_);
    }

    std::uint16_t Port() const { return port_; }

    // --- TCP ---
    bool Accept(int timeoutMs = 10000) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        conn_ = accept(listen_, nullptr, nullptr);
        int one = 1;
        setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return conn_ >= 0;
    }
    // The next frame by its length field; empty when the client closed or nothing came.
    Bytes ReadFrame(int timeoutMs = 10000) {
        Bytes h = ReadN(8, timeoutMs);
        if (h.size() < 8) return {};
        std::size_t len = proto::Get16(h.data() + 4);
        if (len > 8) {
            Bytes rest = ReadN(len - 8, timeoutMs);
            h.insert(h.end(), rest.begin(), rest.end());
        }
        return h;
    }
    void Send(const Bytes& b) {
        std::size_t done = 0;
        while (done < b.size()) {
            ssize_t n = send(conn_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Sends chunk after chunk as fast as the client takes them, until the deadline; returns
    // the bytes sent.
    std::size_t SendUntil(const Bytes& chunk, std::chrono::steady_clock::time_point deadline) {
        std::size_t sent = 0, at = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{conn_, POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            ssize_t n =
                send(conn_, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                at = (at + static_cast<std::size_t>(n)) % chunk.size();
            }
        }
        // Finish the frame cut at the deadline, so the stream stays framed.
        if (at > 0) Send(Bytes(chunk.begin() + static_cast<long>(at), chunk.end()));
        return sent;
    }
    void CloseConnection() {
        if (conn_ >= 0) close(conn_);
        conn_ = -1;
    }
    // True once the client has closed its side (reads EOF within the time).
    bool ClientClosed(int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::uint8_t b[256];
        for (;;) {
            pollfd p{conn_, POLLIN, 0};
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            ssize_t n = recv(conn_, b, sizeof b, 0);
            if (n <= 0) return true;
        }
    }

    // --- UDP ---
    // The next datagram; remembers its sender as the client's address.
    Bytes ReceiveDatagram(int timeoutMs = 10000) {
        pollfd p{udp_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return {};
        Bytes b(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(udp_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return {};
        client_ = from;
        b.resize(static_cast<std::size_t>(n));
        return b;
    }
    void SendDatagram(const Bytes& d) { SendDatagramFrom(udp_, d); }
    void SendDatagramFrom(int fd, const Bytes& d) {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&client_),
               sizeof client_);
    }
    std::uint16_t ClientUdpPort() const { return ntohs(client_.sin_port); }

    // --- The usual login: accept, login reply offering CELP, negotiation reply, and an
    // immediate answer to the first handshake request. Returns the login frame.
    Bytes Login(std::uint16_t sid, PlayerId own, const std::vector<TRoomRec>& rooms,
                const std::vector<TPlayerRec>& players) {
        if (!Accept()) return {};
        Bytes login = ReadFrame();
        Send(LoginReply("Scripted", {1}));
        if (ReadFrame().empty()) return {};
        Send(NegotiationReply(sid, own, rooms, players));
        AnswerHello(sid);
        return login;
    }
    // From now on a thread of its own answers every handshake request, as a live server does
    // (the client's watch counts a server that answers none as gone after 15 s). The test then
    // reads no datagrams itself.
    void AnswerHellosFromNowOn(std::uint16_t sid) {
        answering_ = true;
        answerer_ = std::thread([this, sid] {
            while (answering_) {
                Bytes d = ReceiveDatagram(100);
                if (d.size() == 12 && proto::Get16(d.data()) == proto::HandshakeMagic && d[6] == 1)
                    SendDatagram(Handshake(sid, 2, d[7]));
            }
        });
    }
    // Waits for a handshake request and answers it.
    bool AnswerHello(std::uint16_t sid) {
        for (;;) {
            Bytes d = ReceiveDatagram();
            if (d.empty()) return false;
            if (d.size() == 12 && proto::Get16(d.data()) == proto::HandshakeMagic && d[6] == 1) {
                SendDatagram(Handshake(sid, 2, d[7]));
                return true;
            }
        }
    }

  private:
    std::atomic<bool> answering_{false};
    std::thread answerer_;

    void TryBind(const char* host) {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        socklen_t len = sizeof a;
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 8) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(l);
            return;
        }
        std::uint16_t port = ntohs(a.sin_port);
        if (port == 65535) {
            close(l);
            return;
        }
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        a.sin_port = htons(static_cast<std::uint16_t>(port + 1));
        if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(u);
            close(l);
            return;
        }
        listen_ = l;
        udp_ = u;
        port_ = port;
    }
    Bytes ReadN(std::size_t n, int timeoutMs) {
        Bytes b;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (b.size() < n) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{conn_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) break;
            std::uint8_t chunk[4096];
            ssize_t r = recv(conn_, chunk, std::min(sizeof chunk, n - b.size()), 0);
            if (r <= 0) break;
            b.insert(b.end(), chunk, chunk + r);
        }
        return b;
    }

    int listen_ = -1;
    int udp_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    sockaddr_in client_{};
};

// The owner side of a session as a test sees it: the session, a post queue standing in for
// the owner's event loop, and a log of every event. Session is cleared when the session
// reports its end (OnEnded); the object itself lives on until Free or the owner's end.
class TOwner {
  public:
    TOwner(std::uint16_t port, std::string host = "127.0.0.1", std::string name = "abc",
           std::string password = "") {
        owned_ = std::make_unique<TTcpClient>(std::move(name), std::move(host), std::move(password),
                                              port, [this] {
                                                  std::lock_guard g(m_);
                                                  ++posts_;
                                                  cv_.notify_all();
                                              });
        Session = owned_.get();
        auto* s = Session;
        s->OnError = [this](int code, const std::string& text) {
            Errors.push_back({code, text});
            Log.push_back("error " + std::to_string(code) + " " + text);
        };
        s->OnStatus = [this](int state, const std::string& text) {
            Statuses.push_back({state, text});
            Log.push_back("status " + std::to_string(state) + " " + text);
        };
        s->OnEnded = [this](TClient&) { Session = nullptr; };
        s->OnPlayer = [this](TPlayerAction action, PlayerId p, RoomId r, const std::string& n) {
            Log.push_back("player " + std::to_string(static_cast<int>(action)) + " " +
                          std::to_string(p) + " " + std::to_string(r) + " " + n);
        };
        s->OnRoom = [this](TRoomAction action, RoomId r, const std::string& n) {
            Log.push_back("room " + std::to_string(static_cast<int>(action)) + " " +
                          std::to_string(r) + " " + n);
        };
    }
    ~TOwner() { Free(); }

    // Frees the session, ended or not.
    void Free() {
        Session = nullptr;
        owned_.reset();
    }

    int Posts() {
        std::lock_guard g(m_);
        return posts_;
    }
    // Handles posts as an owner does (ProcessMessages per post), until pred holds or the time is
    // up.
    bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            {
                std::unique_lock g(m_);
                if (!cv_.wait_until(g, deadline, [this] { return handled_ < posts_; }))
                    return pred();
                ++handled_;
            }
            if (Session) Session->ProcessMessages();
        }
        return true;
    }

    TTcpClient* Session;
    std::vector<std::pair<int, std::string>> Errors, Statuses;
    std::vector<std::string> Log;

  private:
    std::unique_ptr<TTcpClient> owned_;
    std::mutex m_;
    std::condition_variable cv_;
    int posts_ = 0;
    int handled_ = 0;
};

}  // namespace orvane::test
