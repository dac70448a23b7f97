#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/RoomStore.h"
#include "server/ServerConfig.h"
#include "session/PlayerStatsReply.h"
#include "session/Types.h"

namespace orvane::server {

// An IPv4 address and port, both in host byte order.
struct TEndpoint {
    std::uint32_t Addr = 0;
    std::uint16_t Port = 0;
    bool operator==(const TEndpoint&) const = default;
};
std::string AddressText(std::uint32_t addr);
// Text from a client made safe for a log line: control characters, characters that reorder
// text or break the line (U+202E, U+2028, ...), quotes, backslashes and bytes that are not
// well-formed UTF-8 become escapes (\x1b, \xe2\x80\xae, \", \\).
std::string EscapeForLog(std::string_view text);

using ConnId = std::uint64_t;

// What the protocol core needs from its surroundings. The event loop implements it with
// sockets; tests and fuzzers implement it in memory.
class IServerIo {
  public:
    virtual ~IServerIo() = default;
    // Queues bytes on a TCP connection. A shell that drops a connection for an overfull queue
    // reports it with OnTcpClosed later, never from inside this call.
    virtual void SendTcp(ConnId id, const std::uint8_t* data, std::size_t size) = 0;
    // The core has forgotten the connection: flush what is queued, then close it. No further
    // events are reported for this id.
    virtual void CloseTcp(ConnId id) = 0;
    virtual void SendUdp(const TEndpoint& to, const std::uint8_t* data, std::size_t size) = 0;
    virtual std::int64_t NowMs() = 0;  // monotonic
    virtual std::uint32_t Random32() = 0;
    // Runs work away from the event loop and later calls done with its result on the loop,
    // never from inside this call.
    virtual void RunAsync(std::function<bool()> work, std::function<void(bool)> done) = 0;
    // Persists changed settings (a new password hash). Returns false on failure.
    virtual bool SaveConfig(const TServerConfig& config) = 0;
    virtual bool SaveRooms(const std::vector<TRoomEntry>& rooms) = 0;
    virtual void Log(const std::string& line) { (void)line; }
    // Stops or resumes reading a TCP connection, so the kernel holds back the rest of what a
    // client sends while the core will not take it.
    virtual void SetReading(ConnId id, bool reading) {
        (void)id;
        (void)reading;
    }
};

// Why datagrams were dropped; readable from any thread.
struct TDropCounters {
    std::atomic<std::uint64_t> Malformed{0};  // size, magic, length, flag or checksum
    // No such session id, or not from the player's bound voice endpoint.
    std::atomic<std::uint64_t> UnknownSession{0};
    std::atomic<std::uint64_t> Ignored{0};      // from an address that swept session ids
    std::atomic<std::uint64_t> Stale{0};        // waited too long in the receive buffer
    std::atomic<std::uint64_t> WrongPlayer{0};  // hPlayerId of another player
    std::atomic<std::uint64_t> NotInRoom{0};    // voice before the player is in a room
    std::atomic<std::uint64_t> Forwarded{0};    // datagrams sent on to other players
};

// The server's protocol: consumes TCP bytes and datagrams, keeps players and rooms, and
// emits frames and datagrams through IServerIo. Single-threaded; no sockets of its own.
class TServerCore {
  public:
    // Frames from a client longer than this are not part of the protocol: the client is dropped.
    static constexpr std::size_t MaxRequestLength = 1024;

    TServerCore(IServerIo& io, TServerConfig config, std::vector<TRoomEntry> rooms);
    ~TServerCore();
    TServerCore(const TServerCore&) = delete;
    TServerCore& operator=(const TServerCore&) = delete;

    void OnTcpAccepted(ConnId id, const TEndpoint& peer);
    void OnTcpData(ConnId id, const std::uint8_t* data, std::size_t size);
    // The peer closed the connection or the shell dropped it.
    void OnTcpClosed(ConnId id);
    void OnDatagram(const TEndpoint& from, const std::uint8_t* data, std::size_t size);
    // Call a few times a second: keepalive handshakes, login and idle timeouts.
    void OnTimer();

    const TServerConfig& Config() const { return config_; }
    // Hands the rooms as they are now to IServerIo::SaveRooms; false when that failed.
    bool SaveRooms();
    // The event loop found a datagram too old to be worth forwarding.
    void OnStaleDatagram() { drops_.Stale++; }

    const TDropCounters& Drops() const { return drops_; }
    std::size_t ConnectionCount() const { return conns_.size(); }

    // A bound voice endpoint may move to another port of the player's address only after it
    // has been silent this long (NAT rebinding); the client answers keepalives well within it.
    std::int64_t RebindSilenceMs() const { return 3000 * std::int64_t(config_.KeepaliveSec); }
    // Datagrams refused for a session, per source address: a bucket of this many, refilled
    // at this rate. An address that empties it is ignored for IgnoreMs.
    static constexpr double RefusedBurst = 100, RefusedPerSecond = 10;
    static constexpr std::int64_t IgnoreMs = 60000;
    static constexpr std::size_t MaxTrackedSources = 16384;

  private:
    enum class TPhase : std::uint8_t { Login, Negotiate, Connected };

    struct TConn {
        ConnId Id = 0;
        TEndpoint Peer;
        TPhase Phase = TPhase::Login;
        bool Busy = false;          // a password check runs; later frames wait
        bool CheckCounted = false;  // holds a place among the pending password checks
        std::shared_ptr<std::atomic<bool>> CheckCancelled;
        bool ReadingPaused = false;  // out of request tokens or held back: not read
        double Tokens = 0;
        std::int64_t TokensAt = 0;
        std::int64_t HoldUntil = 0;  // no frames handled before (after wrong admin passwords)
        int AdminFailures = 0;
        std::vector<std::uint8_t> In;
        PlayerId Player = 0;
        RoomId Room = 0;
        std::string Name;
        std::uint16_t SessionId = 0;
        bool Admin = false;
        std::int64_t AcceptedAt = 0, ConnectedAt = 0, LastActivity = 0, LastVoice = 0;
        bool UdpKnown = false;
        TEndpoint Udp;  // bound by the first valid handshake from the TCP peer's address
        std::int64_t LastFromUdp = 0;  // last valid datagram from the bound endpoint
        std::uint8_t PingCounter = 200;
        std::int64_t PingSentAt = -1;
        std::int64_t LastPingSent = 0;
        std::uint16_t PingMs = 0;
        bool SeqSeen = false;
        std::uint32_t FirstSeq = 0, MaxSeq = 0;
        std::uint64_t VoiceReceived = 0;
        std::uint32_t UdpPacketsFrom = 0, UdpBytesFrom = 0, UdpPacketsTo = 0, UdpBytesTo = 0;
        std::uint32_t TcpPacketsFrom = 0, TcpBytesFrom = 0, TcpPacketsTo = 0, TcpBytesTo = 0;
    };

    struct TRoom {
        RoomId Id = 0;
        std::string Name;
        std::vector<TConn*> Members;  // connected players in this room
    };

    struct TSource {
        double Tokens = RefusedBurst;
        std::int64_t At = 0;
        std::int64_t IgnoredUntil = 0;
    };

    TConn* Find(ConnId id);
    void ProcessInput(ConnId id);
    bool TakeToken(TConn& c, std::int64_t now);
    void SetPaused(TConn& c, bool paused);
    // Runs a password check off the loop, at most one per connection and within the pending
    // limits; false when the limits are reached. done runs only while the connection lives.
    bool StartCheck(TConn& c, const std::string& hash, const std::string& password,
                    std::function<void(TConn&, bool)> done);
    void EndCheck(TConn& c);
    bool SourceIgnored(std::uint32_t addr, std::int64_t now);
    void RefuseDatagram(std::uint32_t addr, std::int64_t now);
    void HandleFrame(TConn& c, const std::uint8_t* f, std::size_t len);
    // "player 3 \"name\"" for the log, the name escaped.
    static std::string PlayerText(const TConn& c);
    void HandleLogin(TConn& c, const std::uint8_t* f);
    void FinishLogin(ConnId id, bool passwordOk);
    void HandleNegotiate(TConn& c, const std::uint8_t* f);
    void HandleChangeRoom(TConn& c, RoomId room);
    void HandleStats(TConn& c, PlayerId target);
    void HandleAdminLogin(TConn& c, const std::string& password);
    void HandleCreateRoom(TConn& c, const std::string& name);
    void HandleDeleteRoom(TConn& c, RoomId room);
    void HandleKick(TConn& c, PlayerId target);
    void HandleChangePassword(TConn& c, const std::string& password, bool admin);
    void HandleSaveRooms(TConn& c);

    void HandleHandshake(TConn& c, const TEndpoint& from, const std::uint8_t* d);
    void HandleVoice(TConn& c, std::uint8_t* d, std::size_t size);
    void SendPing(TConn& c);

    void SendFrame(TConn& c, const std::uint8_t* f, std::size_t len);
    void SendCode(TConn& c, int code);
    void Broadcast(const std::uint8_t* f, std::size_t len);
    // Error reply, then close: for failed logins.
    void Refuse(TConn& c, int code);
    // Forgets the connection and closes it; announces the player's departure to the others.
    void Drop(ConnId id, const char* why);
    void Remove(TConn& c, bool announce);
    TRoom* FindRoom(RoomId id);
    void MoveTo(TConn& c, TRoom& room);
    TConn* ConnectedPlayer(PlayerId id);
    std::uint16_t NewSessionId();
    int LoggedInCount() const;

    IServerIo& io_;
    TServerConfig config_;
    std::vector<TRoom> rooms_;
    std::unordered_map<ConnId, std::unique_ptr<TConn>> conns_;
    std::array<TConn*, 256> players_{};  // by PlayerId, from login on
    std::unordered_map<std::uint16_t, TConn*>
        sessions_;  // by private session id, connected players
    std::vector<std::uint8_t> scratch_;
    TDropCounters drops_;
    int pendingChecks_ = 0;
    std::unordered_map<std::uint32_t, int> pendingByAddress_;
    std::unordered_map<std::uint32_t, TSource> sources_;  // addresses with refused datagrams
};

}  // namespace orvane::server
