/*
 * Implements the voice server's protocol core. TCP bytes collect in each connection's In buffer,
 * and ProcessInput cuts them into frames under a per-connection token bucket. HandleFrame
 * dispatches each frame by phase (Login, then Negotiate, then Connected) to one handler per
 * request. Password checks and hashing run off the loop through IServerIo::RunAsync; they mark the
 * connection Busy, and their completions call ProcessInput again. Datagrams are matched to a
 * session id, bound to a voice endpoint and forwarded to room members, with the session id and CRC
 * rewritten for each recipient. conns_ owns every TConn, while players_, sessions_ and room
 * Members hold raw pointers that Remove clears before it erases the TConn; OnTimer drives
 * timeouts, keepalive pings, resuming paused reads and pruning of refused sources.
 */
#include "server/ServerCore.h"

#include <algorithm>
#include <cstring>

#include "net/Protocol.h"
#include "net/Records.h"
#include "server/Passwords.h"
#include "util/Errors.h"
#include "util/Utf8.h"

namespace orvane::server {

using namespace orvane::proto;

namespace {

// While a password check or the request limit holds frames back: one read of the event
// loop and a partial frame always fit.
constexpr std::size_t MaxBufferedInput = 32 * 1024;
// Cap on the hold after wrong admin passwords: 1000 << min(failures - 1, 5) gives 1000 ms for
// failure 1 and 4000 ms for failure 3, and from failure 6 on it gives 32000, which this cuts to
// 30000.
constexpr std::int64_t MaxAdminHoldMs = 30000;
// SendPing cycles the counter through 201..255 and wraps from 255 back to 201, so a ping answer
// can be told apart by its counter.
constexpr std::uint8_t FirstPingCounter = 201;  // above the client's own 1..200 requests

// Length a request must at least have, or 0 for codes that are not requests.
std::size_t RequestLength(std::int16_t cmd) {
    // HandleFrame drops a frame shorter than this minimum and does no length check for 0. The
    // handlers read a one-byte id at f[8], which is why those codes need 9 bytes.
    switch (cmd) {
        case cmdLogin:
            return LoginLength;
        case cmdNegotiate:
            return NegotiateLength;
        case cmdChangeRoom:
        case cmdPlayerStats:
        case cmdDeleteRoom:
        case cmdKickPlayer:
            return 9;
        case cmdLeave:
        case cmdSaveRooms:
            return 8;
        case cmdAdminLogin:
        case cmdCreateRoom:
        case cmdChangePassword:
        case cmdChangeAdminPassword:
            return 39;
        default:
            return 0;
    }
}

}  // namespace

// Walks the text one code point at a time with DecodeUtf8At. Unreadable or control code points are
// written byte by byte as \xHH, a backslash or quote gets a backslash in front, and everything
// else is copied as its own bytes. For example, a lone 0xff byte decodes to nothing, is written as
// \xff, and i moves on by one.
std::string EscapeForLog(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::optional<util::TCodePoint> c = util::DecodeUtf8At(text, i);
        // C1 controls (U+0080..U+009F) are as unwelcome in a terminal as C0 ones; characters
        // that reorder text or break the line would let a name forge what the lines around it
        // say.
        const bool control = c && (c->Value < 0x20 || (c->Value >= 0x7F && c->Value <= 0x9F) ||
                                   util::ReordersText(c->Value));
        // Escaping the quote keeps a name from closing the quoted field in lines such as player 3
        // "name".
        if (c && (c->Value == '\\' || c->Value == '"')) {
            out += '\\';
            out += static_cast<char>(c->Value);
        } else if (!c || control) {
            // One byte at a time: an invalid sequence resynchronises on the next byte.
            const std::size_t bytes = c ? c->Bytes : 1;
            for (std::size_t k = 0; k < bytes; ++k) {
                const auto b = static_cast<unsigned char>(text[i + k]);
                out += "\\x";
                // High nibble first: byte 0x1b gives '1' and then 'b'.
                out += hex[b >> 4];
                out += hex[b & 15];
            }
        } else {
            out.append(text.substr(i, c->Bytes));
        }
        // Advances by exactly the bytes just emitted or copied, so output and input stay in step.
        i += c ? c->Bytes : 1;
    }
    return out;
}

std::string AddressText(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Rooms with id 0 or an id already seen are skipped, so the first of any duplicates wins, and
// names are cut to 30 bytes. If none are left, room 1 "Lobby" is created, so rooms_.front() in
// HandleNegotiate always exists.
TServerCore::TServerCore(IServerIo& io, TServerConfig config, std::vector<TRoomEntry> rooms)
    : io_(io), config_(std::move(config)) {
    config_.Normalize();
    bool seen[256] = {};
    for (auto& r : rooms) {
        if (r.Id == 0 || seen[r.Id]) continue;
        seen[r.Id] = true;
        rooms_.push_back({r.Id, r.Name.substr(0, 30), {}});
    }
    if (rooms_.empty()) rooms_.push_back({1, "Lobby", {}});
    // OnDatagram rejects anything larger than MaxDatagram before it copies into this buffer, so
    // any accepted datagram fits.
    scratch_.resize(MaxDatagram);
}

TServerCore::~TServerCore() = default;

// Returns null for unknown ids. Callers look the id up again after anything that may Drop, because
// Drop destroys the TConn through its unique_ptr.
TServerCore::TConn* TServerCore::Find(ConnId id) {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second.get();
}

// A new connection starts in Login with a full bucket of RequestBurst tokens; OnTimer measures the
// login timeout from AcceptedAt.
void TServerCore::OnTcpAccepted(ConnId id, const TEndpoint& peer) {
    auto c = std::make_unique<TConn>();
    c->Id = id;
    c->Peer = peer;
    c->AcceptedAt = c->LastActivity = c->TokensAt = io_.NowMs();
    c->Tokens = config_.RequestBurst;
    conns_[id] = std::move(c);
}

void TServerCore::OnTcpData(ConnId id, const std::uint8_t* data, std::size_t size) {
    TConn* c = Find(id);
    if (!c || size == 0) return;
    c->LastActivity = io_.NowMs();
    c->In.insert(c->In.end(), data, data + size);
    ProcessInput(id);
    // Only frames held back behind a password check or the request limit pile up here.
    c = Find(id);
    if (c && c->In.size() > MaxBufferedInput) Drop(id, "too much unprocessed input");
}

void TServerCore::OnTcpClosed(ConnId id) { Drop(id, "connection closed"); }

// Token bucket: it refills by elapsed ms × RequestsPerSecond / 1000, capped at RequestBurst, and
// each frame costs one token. For example, at 10 per second, 250 ms adds 2.5 tokens. While
// HoldUntil lies ahead, no frame passes whatever the tokens.
bool TServerCore::TakeToken(TConn& c, std::int64_t now) {
    if (now < c.HoldUntil) return false;
    if (now > c.TokensAt) {
        c.Tokens = std::min<double>(
            config_.RequestBurst,
            c.Tokens + double(now - c.TokensAt) * config_.RequestsPerSecond / 1000.0);
        c.TokensAt = now;
    }
    if (c.Tokens < 1) return false;
    c.Tokens -= 1;
    return true;
}

// Calls SetReading only when the state actually changes.
void TServerCore::SetPaused(TConn& c, bool paused) {
    if (c.ReadingPaused == paused) return;
    c.ReadingPaused = paused;
    io_.SetReading(c.Id, !paused);
}

// Consumes whole frames from the front of In. It tracks them with used and erases them once at the
// end instead of shifting the buffer per frame. The loop stops on Busy, on a partial header or
// frame, or on a missing token; only the token case pauses reading. now is read once for the whole
// batch.
void TServerCore::ProcessInput(ConnId id) {
    std::size_t used = 0;
    std::uint8_t frame[MaxRequestLength];
    const std::int64_t now = io_.NowMs();
    bool limited = false;
    for (;;) {
        TConn* c = Find(id);
        if (!c) return;  // dropped while handling a frame
        std::size_t avail = c->In.size() - used;
        // While Busy, frames stay in In until the check's completion calls ProcessInput again.
        if (c->Busy || avail < HeaderSize) break;
        const std::uint8_t* p = c->In.data() + used;
        // Bytes 0..1 carry the magic and bytes 4..5 the frame length.
        if (Get16(p) != FrameMagic) return Drop(id, "bad frame magic");
        std::size_t len = Get16(p + 4);
        if (len > MaxRequestLength) return Drop(id, "oversized frame");
        // A length below the header still consumes a whole header, so a length of 0 moves on by
        // HeaderSize and cannot stall the loop.
        len = std::max(len, HeaderSize);
        if (avail < len) break;
        // The token is taken only once the whole frame is buffered, so partial frames cost
        // nothing.
        if (!TakeToken(*c, now)) {
            limited = true;
            break;
        }
        // The copy keeps the bytes valid even if the handler drops the connection and frees In.
        std::memcpy(frame, p, len);
        used += len;
        c->TcpPacketsFrom++;
        c->TcpBytesFrom += static_cast<std::uint32_t>(len);
        HandleFrame(*c, frame, len);
    }
    if (TConn* c = Find(id)) {
        // If the connection was dropped during a handler, Find fails and this step is skipped
        // along with it.
        c->In.erase(c->In.begin(), c->In.begin() + static_cast<long>(used));
        // The rest stays in the kernel, which slows this client down and no one else.
        SetPaused(*c, limited);
    }
}

// The command code sits at offset 6 and the session id at offset 2. Before Connected, any code
// other than the one the phase expects drops the connection.
void TServerCore::HandleFrame(TConn& c, const std::uint8_t* f, std::size_t len) {
    auto cmd = static_cast<std::int16_t>(Get16(f + 6));
    std::size_t need = RequestLength(cmd);
    if (need != 0 && len < need) return Drop(c.Id, "short request");
    if (c.Phase == TPhase::Login) {
        if (cmd != cmdLogin) return Drop(c.Id, "expected a login");
        return HandleLogin(c, f);
    }
    if (c.Phase == TPhase::Negotiate) {
        if (cmd != cmdNegotiate) return Drop(c.Id, "expected a negotiation");
        return HandleNegotiate(c, f);
    }
    // A frame that does not carry this player's session id is not acted on.
    if (Get16(f + 2) != c.SessionId) return;
    switch (cmd) {
        case cmdChangeRoom:
            return HandleChangeRoom(c, f[8]);
        case cmdLeave: {
            std::uint8_t left[9];
            PutFrameHeader(left, 0, 9, cmdPlayerLeft);
            left[8] = c.Player;
            Broadcast(left, 9);  // the leaver included: that is its cue to go
            io_.Log(PlayerText(c) + " left");
            // The id is saved because Remove destroys c.
            ConnId id = c.Id;
            // No second announcement: the PlayerLeft frame has already gone out.
            Remove(c, false);
            io_.CloseTcp(id);
            return;
        }
        case cmdPlayerStats:
            return HandleStats(c, f[8]);
        case cmdAdminLogin:
            return HandleAdminLogin(c, GetString30(f + 8));
        case cmdCreateRoom:
            return HandleCreateRoom(c, GetString30(f + 8));
        case cmdDeleteRoom:
            return HandleDeleteRoom(c, f[8]);
        case cmdKickPlayer:
            return HandleKick(c, f[8]);
        case cmdChangePassword:
            return HandleChangePassword(c, GetString30(f + 8), false);
        case cmdChangeAdminPassword:
            return HandleChangePassword(c, GetString30(f + 8), true);
        case cmdSaveRooms:
            return HandleSaveRooms(c);
        default:
            return;  // unknown or repeated login codes are ignored
    }
}

// Counts every taken players_ slot, including players still in Login or Negotiate, because the
// slot is reserved at login.
int TServerCore::LoggedInCount() const {
    int n = 0;
    for (int i = 1; i < 256; ++i) n += players_[i] != nullptr;
    return n;
}

void TServerCore::HandleLogin(TConn& c, const std::uint8_t* f) {
    TLoginRequest login = ParseLoginRequest(f);
    std::string& name = login.Name;
    std::string& password = login.Password;
    const std::string& version = login.Version;
    c.Name = name;  // for the log, also when the login is refused
    bool ok1 = false, ok2 = false;
    // The version must lie within [MinClientVersion, MaxClientVersion], and ok1 and ok2 must both
    // report that the comparison succeeded.
    bool versionOk = CompareVersions(version, config_.MinClientVersion, ok1) >= 0 &&
                     CompareVersions(version, config_.MaxClientVersion, ok2) <= 0 && ok1 && ok2;
    if (!versionOk) return Refuse(c, errors::VersionNotSupported);
    if (LoggedInCount() >= config_.MaxPlayers) return Refuse(c, errors::ServerFull);
    PlayerId id = 0;
    // Takes the lowest free id: with 1 and 2 taken, the player gets 3.
    for (int i = 1; i < 256 && id == 0; ++i)
        if (!players_[i]) id = static_cast<PlayerId>(i);
    if (id == 0) return Refuse(c, errors::ServerFull);
    // The slot is reserved before the password check, so another login during the check cannot get
    // the same id.
    players_[id] = &c;
    c.Player = id;
    c.Name = name;
    // An empty hash means an open server, so the login finishes without a check.
    if (config_.PasswordHash.empty()) return FinishLogin(c.Id, true);
    bool started = StartCheck(c, config_.PasswordHash, password, [this](TConn& conn, bool ok) {
        ConnId cid = conn.Id;
        FinishLogin(cid, ok);
        // Frames that waited behind the check, such as a negotiation sent straight after the
        // login, are handled now.
        ProcessInput(cid);
    });
    // Closed as the login timeout would close it, only sooner.
    if (!started) Drop(c.Id, "too many password checks pending");
}

// Refuses when this connection already holds a counted check, or when the global or per-address
// limit is reached. Otherwise it counts the check, sets Busy and shares a cancel flag with the
// worker. The completion finds the connection again by id, because the TConn may be gone by then.
bool TServerCore::StartCheck(TConn& c, const std::string& hash, const std::string& password,
                             std::function<void(TConn&, bool)> done) {
    auto byAddress = pendingByAddress_.find(c.Peer.Addr);
    int fromAddress = byAddress == pendingByAddress_.end() ? 0 : byAddress->second;
    if (c.CheckCounted || pendingChecks_ >= config_.MaxPendingChecks ||
        fromAddress >= config_.MaxPendingChecksPerAddress)
        return false;
    ++pendingChecks_;
    ++pendingByAddress_[c.Peer.Addr];
    c.CheckCounted = true;
    c.Busy = true;
    // Shared between the worker and the connection; EndCheck sets it, so a worker that has not yet
    // started returns false without verifying.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    c.CheckCancelled = cancelled;
    ConnId cid = c.Id;
    // A check whose connection has gone by the time the worker gets to it is skipped.
    io_.RunAsync(
        [cancelled, hash, password] { return !*cancelled && VerifyPassword(hash, password); },
        [this, cid, done = std::move(done)](bool ok) {
            TConn* conn = Find(cid);
            if (!conn) return;
            // Releases the pending counts before done runs, so done may start a new check.
            EndCheck(*conn);
            conn->Busy = false;
            done(*conn, ok);
        });
    return true;
}

// Can be called twice, on completion and again from Remove, because CheckCounted guards the
// counters. A per-address count that reaches zero is erased, so the map only holds addresses with
// checks pending.
void TServerCore::EndCheck(TConn& c) {
    if (c.CheckCancelled) {
        *c.CheckCancelled = true;
        c.CheckCancelled.reset();
    }
    if (!c.CheckCounted) return;
    c.CheckCounted = false;
    --pendingChecks_;
    auto it = pendingByAddress_.find(c.Peer.Addr);
    if (it != pendingByAddress_.end() && --it->second <= 0) pendingByAddress_.erase(it);
}

// Takes an id rather than a TConn because it runs after an asynchronous check. A wrong password
// refuses and closes; otherwise the reply offers CodecCelp as the one codec.
void TServerCore::FinishLogin(ConnId id, bool passwordOk) {
    TConn* c = Find(id);
    if (!c) return;
    if (!passwordOk) return Refuse(*c, errors::WrongPassword);
    c->Phase = TPhase::Negotiate;
    const auto f = BuildLoginReply({config_.Name, {CodecCelp}});
    SendFrame(*c, f.data(), f.size());
}

// Accepts only CodecCelp with mixing 0. It issues a session id, puts the player in the first room
// and replies with every room and every connected player, then tells the others about the
// newcomer.
void TServerCore::HandleNegotiate(TConn& c, const std::uint8_t* f) {
    const TNegotiateRequest request = ParseNegotiateRequest(f);
    if (request.Codec != CodecCelp) return Refuse(c, errors::CodecNotSupported);
    if (request.Mixing != 0) return Refuse(c, errors::MixingNotSupported);
    c.SessionId = NewSessionId();
    sessions_[c.SessionId] = &c;
    c.Phase = TPhase::Connected;
    c.ConnectedAt = c.LastVoice = c.LastActivity = io_.NowMs();
    TRoom& first = rooms_.front();
    c.Room = first.Id;

    // Gathered after Phase is set, so the new player appears in its own reply.
    std::vector<TConn*> players;
    for (int i = 1; i < 256; ++i)
        if (players_[i] && players_[i]->Phase == TPhase::Connected) players.push_back(players_[i]);
    TNegotiateReply reply;
    reply.SessionId = c.SessionId;
    reply.OwnPlayer = c.Player;
    for (auto& room : rooms_) reply.Rooms.push_back({room.Id, room.Name});
    for (TConn* pl : players) reply.Players.push_back({pl->Player, pl->Room, pl->Name});
    const auto r = BuildNegotiateReply(reply);
    SendFrame(c, r.data(), r.size());

    std::uint8_t joined[41];
    PutFrameHeader(joined, 0, 41, cmdPlayerJoined);
    joined[8] = c.Player;
    joined[9] = c.Room;
    PutString30(joined + 10, c.Name);
    for (TConn* pl : players)
        if (pl != &c) {
            // Each recipient gets the frame with its own session id at offset 2.
            Put16(joined + 2, pl->SessionId);
            SendFrame(*pl, joined, 41);
        }
    // Joins the room member list last, after the reply and the PlayerJoined frames have been sent.
    first.Members.push_back(&c);
    io_.Log("player " + std::to_string(c.Player) + " \"" + EscapeForLog(c.Name) +
            "\" joined from " + AddressText(c.Peer.Addr));
}

// Moving to the room the player is already in still works: MoveTo removes it and adds it back, and
// the move is broadcast to every connected player, the mover included.
void TServerCore::HandleChangeRoom(TConn& c, RoomId roomId) {
    TRoom* room = FindRoom(roomId);
    if (!room) return SendCode(c, errors::RoomToJoinUnknown);
    MoveTo(c, *room);
    io_.Log(PlayerText(c) + " changed to room " + std::to_string(room->Id) + " \"" +
            EscapeForLog(room->Name) + "\"");
    std::uint8_t f[10];
    PutFrameHeader(f, 0, 10, cmdPlayerMoved);
    f[8] = c.Player;
    f[9] = roomId;
    Broadcast(f, 10);
}

// Loss is computed from the sequence numbers: expected = MaxSeq - FirstSeq + 1 and got =
// min(received, expected). For FirstSeq 10, MaxSeq 109 and 95 received, that gives 100 expected
// and 5% loss; capping got keeps duplicates from making the loss negative.
void TServerCore::HandleStats(TConn& c, PlayerId target) {
    TConn* t = ConnectedPlayer(target);
    if (!t) return SendCode(c, errors::PlayerToQueryUnknown);
    std::int64_t now = io_.NowMs();
    TPlayerStatsReply s;
    s.ConnectedMs = static_cast<std::uint32_t>(now - t->ConnectedAt);
    s.IdleMs = static_cast<std::uint32_t>(now - t->LastVoice);
    if (t->SeqSeen) {
        double expected = double(t->MaxSeq) - double(t->FirstSeq) + 1.0;
        double got = std::min<double>(double(t->VoiceReceived), expected);
        s.PacketLoss = static_cast<float>((expected - got) * 100.0 / expected);
    }
    s.PingMs = t->PingMs;
    // Another player's address is for administrators only.
    if (c.Admin || t == &c) {
        s.UdpPort = t->UdpKnown ? t->Udp.Port : 0;
        s.Address = AddressText(t->Peer.Addr);
    }
    // Counted from the player's side: "sent" is what the player sent to the server.
    s.UdpPacketsSent = t->UdpPacketsFrom;
    s.UdpBytesSent = t->UdpBytesFrom;
    s.UdpPacketsReceived = t->UdpPacketsTo;
    s.UdpBytesReceived = t->UdpBytesTo;
    s.TcpPacketsSent = t->TcpPacketsFrom;
    s.TcpBytesSent = t->TcpBytesFrom;
    s.TcpPacketsReceived = t->TcpPacketsTo;
    s.TcpBytesReceived = t->TcpBytesTo;
    s.PlayerId = t->Player;
    const auto f = BuildStatsReply(c.SessionId, s);
    SendFrame(c, f.data(), f.size());
}

// With no admin hash, an admin login fails at once without starting a check. On success the reply
// code is cmdAdminLogin itself, and the failure count goes back to 0.
void TServerCore::HandleAdminLogin(TConn& c, const std::string& password) {
    if (config_.AdminPasswordHash.empty()) return SendCode(c, errors::WrongAdminPassword);
    bool started = StartCheck(c, config_.AdminPasswordHash, password, [this](TConn& conn, bool ok) {
        if (ok) {
            conn.Admin = true;
            conn.AdminFailures = 0;
        } else {
            // Each wrong guess holds this connection's next frames back twice as long.
            ++conn.AdminFailures;
            std::int64_t hold = std::min<std::int64_t>(
                MaxAdminHoldMs, std::int64_t(1000) << std::min(conn.AdminFailures - 1, 5));
            // TakeToken refuses every frame until then, so ProcessInput pauses reading, and
            // OnTimer resumes it once the hold has passed.
            conn.HoldUntil = io_.NowMs() + hold;
            io_.Log("wrong admin password from player " + std::to_string(conn.Player) + " \"" +
                    EscapeForLog(conn.Name) + "\" (" + AddressText(conn.Peer.Addr) + "), failure " +
                    std::to_string(conn.AdminFailures) + ", next try in " +
                    std::to_string(hold / 1000) + " s");
        }
        SendCode(conn, ok ? int{cmdAdminLogin} : errors::WrongAdminPassword);
        // Resumes frames that waited behind Busy; after a failure they stay held until HoldUntil.
        ProcessInput(conn.Id);
    });
    if (!started) {
        io_.Log("admin login of player " + std::to_string(c.Player) +
                " refused: too many password checks pending");
        SendCode(c, errors::WrongAdminPassword);
    }
}

// Admin only. Refuses when the room limit is reached or when a name matches an existing room byte
// for byte, and takes the lowest free id. The new room is not saved until HandleSaveRooms or
// SaveRooms runs.
void TServerCore::HandleCreateRoom(TConn& c, const std::string& name) {
    if (!c.Admin) return SendCode(c, errors::NotAdmin);
    if (rooms_.size() >= static_cast<std::size_t>(config_.MaxRooms))
        return SendCode(c, errors::RoomLimitReached);
    for (auto& r : rooms_)
        if (r.Name == name) return SendCode(c, errors::RoomExists);
    RoomId id = 0;
    for (int i = 1; i < 256 && id == 0; ++i)
        if (!FindRoom(static_cast<RoomId>(i))) id = static_cast<RoomId>(i);
    if (id == 0) return SendCode(c, errors::RoomLimitReached);
    rooms_.push_back({id, name, {}});
    std::uint8_t f[40];
    PutFrameHeader(f, 0, 40, cmdRoomCreated);
    f[8] = id;
    PutString30(f + 9, name);
    Broadcast(f, 40);
}

void TServerCore::HandleDeleteRoom(TConn& c, RoomId roomId) {
    if (!c.Admin) return SendCode(c, errors::NotAdmin);
    TRoom* room = FindRoom(roomId);
    if (!room) return SendCode(c, errors::RoomUnknown);
    // The last room always holds the admin, so test it first or LastRoom could never be told.
    if (rooms_.size() == 1) return SendCode(c, errors::LastRoom);
    if (!room->Members.empty()) return SendCode(c, errors::RoomNotEmpty);
    // The index comes from the pointer's offset in rooms_. After the erase, room is no longer
    // used, and the broadcast takes roomId.
    rooms_.erase(rooms_.begin() + (room - rooms_.data()));
    std::uint8_t f[9];
    PutFrameHeader(f, 0, 9, cmdRoomDeleted);
    f[8] = roomId;
    Broadcast(f, 9);
}

// The PlayerLeft frame goes out before Remove, so the target is still a recipient; Remove then
// runs without its own announcement.
void TServerCore::HandleKick(TConn& c, PlayerId target) {
    if (!c.Admin) return SendCode(c, errors::NotAdmin);
    TConn* t = ConnectedPlayer(target);
    if (!t) return SendCode(c, errors::PlayerToKickUnknown);
    std::uint8_t f[9];
    PutFrameHeader(f, 0, 9, cmdPlayerLeft);
    f[8] = target;
    Broadcast(f, 9);  // the kicked player learns it from its own id
    ConnId tid = t->Id;
    io_.Log(PlayerText(c) + " kicked " + PlayerText(*t));
    Remove(*t, false);
    io_.CloseTcp(tid);
}

// Admin only. apply stores the hash, saves the config and replies with code when saved and -code
// when not. Hashing runs off the loop, with Busy holding back the admin's later frames; this path
// does not count toward the pending-check limits.
void TServerCore::HandleChangePassword(TConn& c, const std::string& password, bool admin) {
    if (!c.Admin) return SendCode(c, errors::NotAdmin);
    int code = admin ? int{cmdChangeAdminPassword} : int{cmdChangePassword};
    ConnId cid = c.Id;
    auto apply = [this, cid, admin, code](const std::string& hash) {
        (admin ? config_.AdminPasswordHash : config_.PasswordHash) = hash;
        bool saved = io_.SaveConfig(config_);
        io_.Log(std::string(admin ? "admin" : "server") + " password changed" +
                (saved ? "" : " (not saved)"));
        if (TConn* conn = Find(cid)) SendCode(*conn, saved ? code : -code);
    };
    // No server password means an open server: nothing to hash.
    if (!admin && password.empty()) return apply("");
    c.Busy = true;
    // The worker writes the hash here, and the completion reads it on the loop.
    auto hash = std::make_shared<std::string>();
    io_.RunAsync(
        [hash, password] {
            try {
                *hash = HashPassword(password);
                return true;
            } catch (...) {
                return false;
            }
        },
        [this, cid, hash, apply, code](bool ok) {
            // Applied before the connection is looked up, so the change takes effect even if the
            // admin has disconnected.
            if (ok) apply(*hash);
            TConn* conn = Find(cid);
            if (!conn) return;
            if (!ok) SendCode(*conn, -code);
            conn->Busy = false;
            ProcessInput(cid);
        });
}

void TServerCore::HandleSaveRooms(TConn& c) {
    if (!c.Admin) return SendCode(c, errors::NotAdmin);
    // Replies with the code itself on success and its negative on failure.
    SendCode(c, SaveRooms() ? int{cmdSaveRooms} : -int{cmdSaveRooms});
}

// Copies only each room's id and name; members are not saved.
bool TServerCore::SaveRooms() {
    std::vector<TRoomEntry> entries;
    for (auto& r : rooms_) entries.push_back({r.Id, r.Name});
    return io_.SaveRooms(entries);
}

// After the size and magic checks, the session id at offset 2 selects the player. A datagram from
// an endpoint that is not bound must come from the player's TCP address, and any port is allowed.
// It is then copied into scratch_, because the checksum check and forwarding rewrite it in place.
// Voice needs flag byte 6 below 2, a valid CRC in bytes 12..15 and the sender's own player id in
// byte 7.
void TServerCore::OnDatagram(const TEndpoint& from, const std::uint8_t* data, std::size_t size) {
    if (size < HandshakeSize || size > MaxDatagram) {
        drops_.Malformed++;
        return;
    }
    std::uint16_t magic = Get16(data);
    // The length field at offset 4 must equal the datagram's actual size.
    if ((magic != HandshakeMagic && magic != FrameMagic) || Get16(data + 4) != size) {
        drops_.Malformed++;
        return;
    }
    auto found = sessions_.find(Get16(data + 2));
    TConn* c = found == sessions_.end() ? nullptr : found->second;
    const bool fromBound = c && c->UdpKnown && c->Udp == from;
    const std::int64_t now = io_.NowMs();
    if (!fromBound) {
        if (SourceIgnored(from.Addr, now)) {
            drops_.Ignored++;
            return;
        }
        // A missing session or a foreign address costs the source a refusal token.
        if (!c || c->Peer.Addr != from.Addr) {
            drops_.UnknownSession++;
            RefuseDatagram(from.Addr, now);
            return;
        }
    }
    std::uint8_t* d = scratch_.data();
    std::memcpy(d, data, size);
    if (magic == HandshakeMagic) {
        if (size != HandshakeSize) {
            drops_.Malformed++;
            return;
        }
    } else {
        if (size < VoiceHeaderSize || d[6] >= 2) {
            drops_.Malformed++;
            return;
        }
        // The CRC is computed over the datagram with its own field zeroed.
        std::uint32_t crc = Get32(d + 12);
        Put32(d + 12, 0);
        if (CalcCRC(d, size) != crc) {
            drops_.Malformed++;
            return;
        }
        if (d[7] != c->Player) {
            drops_.WrongPlayer++;
            return;
        }
    }
    if (!fromBound) {
        // The player's first handshake from its own address binds its voice endpoint. Another
        // port of that address (someone else on the same host or NAT) cannot take it over
        // while the bound endpoint is alive; after a long silence it may move (NAT rebinding).
        bool mayBind =
            c->UdpKnown ? now - c->LastFromUdp > RebindSilenceMs() : magic == HandshakeMagic;
        if (!mayBind) {
            drops_.UnknownSession++;
            RefuseDatagram(from.Addr, now);
            return;
        }
        c->Udp = from;
        c->UdpKnown = true;
    }
    c->LastFromUdp = c->LastActivity = now;
    c->UdpPacketsFrom++;
    c->UdpBytesFrom += static_cast<std::uint32_t>(size);
    if (magic == HandshakeMagic)
        HandleHandshake(*c, from, d);
    else if (d[6] == 0)
        HandleVoice(*c, d, size);
    // Pings the fresh binding at once, so its round trip is measured right away.
    if (!fromBound) SendPing(*c);
}

bool TServerCore::SourceIgnored(std::uint32_t addr, std::int64_t now) {
    auto it = sources_.find(addr);
    return it != sources_.end() && now < it->second.IgnoredUntil;
}

// Per-address token bucket of RefusedBurst refusals that refills at RefusedPerSecond. For example,
// 101 refusals in a quick burst push Tokens below zero, and the address is ignored for IgnoreMs
// with a full bucket afterwards. Once MaxTrackedSources addresses are tracked, new addresses are
// neither tracked nor ignored.
void TServerCore::RefuseDatagram(std::uint32_t addr, std::int64_t now) {
    auto it = sources_.find(addr);
    if (it == sources_.end()) {
        if (sources_.size() >= MaxTrackedSources) return;
        it = sources_.emplace(addr, TSource{RefusedBurst, now, 0}).first;
    }
    TSource& s = it->second;
    s.Tokens = std::min(RefusedBurst, s.Tokens + double(now - s.At) * RefusedPerSecond / 1000.0);
    s.At = now;
    s.Tokens -= 1;
    if (s.Tokens < 0) {
        // A sweep over session ids: whatever it finds would be refused anyway, but new
        // endpoints from this address are not bound for a while either.
        s.IgnoredUntil = now + IgnoreMs;
        s.Tokens = RefusedBurst;
        io_.Log("ignoring new voice endpoints from " + AddressText(addr) + " for " +
                std::to_string(IgnoreMs / 1000) + " s: too many datagrams for unknown sessions");
    }
}

void TServerCore::HandleHandshake(TConn& c, const TEndpoint& from, const std::uint8_t* d) {
    std::uint8_t flag = d[6], counter = d[7];
    // A PingSentAt of -1 means no ping is outstanding; an answer must echo the last counter sent.
    bool pingAnswer = c.PingSentAt >= 0 && counter == c.PingCounter && (flag == 1 || flag == 2);
    if (pingAnswer) {
        c.PingMs =
            static_cast<std::uint16_t>(std::min<std::int64_t>(io_.NowMs() - c.PingSentAt, 65535));
        // A repeated answer to the same ping is not measured again.
        c.PingSentAt = -1;
        return;
    }
    // Anything else is answered only if it is a request; the reply echoes the counter to the
    // sender.
    if (flag != HandshakeRequest) return;
    std::uint8_t r[HandshakeSize];
    BuildHandshake(r, c.SessionId, HandshakeReply, counter);
    io_.SendUdp(from, r, sizeof r);
    c.UdpPacketsTo++;
    c.UdpBytesTo += HandshakeSize;
}

void TServerCore::SendPing(TConn& c) {
    c.PingCounter = c.PingCounter >= 255 || c.PingCounter < FirstPingCounter
                        ? FirstPingCounter
                        : static_cast<std::uint8_t>(c.PingCounter + 1);
    c.PingSentAt = c.LastPingSent = io_.NowMs();
    std::uint8_t r[HandshakeSize];
    BuildHandshake(r, c.SessionId, HandshakeRequest, c.PingCounter);
    io_.SendUdp(c.Udp, r, sizeof r);
    c.UdpPacketsTo++;
    c.UdpBytesTo += HandshakeSize;
}

// Tracks the lowest and highest sequence numbers for the loss statistic, then forwards the
// datagram in place in scratch_ to every other room member whose endpoint is bound.
void TServerCore::HandleVoice(TConn& c, std::uint8_t* d, std::size_t size) {
    std::uint32_t seq = Get32(d + 8);
    if (!c.SeqSeen) {
        c.SeqSeen = true;
        c.FirstSeq = c.MaxSeq = seq;
    } else {
        c.FirstSeq = std::min(c.FirstSeq, seq);
        c.MaxSeq = std::max(c.MaxSeq, seq);
    }
    c.VoiceReceived++;
    c.LastVoice = io_.NowMs();
    TRoom* room = FindRoom(c.Room);
    if (!room) {
        drops_.NotInRoom++;
        return;
    }
    for (TConn* m : room->Members) {
        if (m == &c || !m->UdpKnown) continue;
        Put16(d + 2, m->SessionId);
        // The CRC covers the session id just rewritten, so it is zeroed and computed again for
        // each recipient, the same way OnDatagram checks it.
        Put32(d + 12, 0);
        Put32(d + 12, CalcCRC(d, size));
        io_.SendUdp(m->Udp, d, size);
        m->UdpPacketsTo++;
        m->UdpBytesTo += static_cast<std::uint32_t>(size);
        drops_.Forwarded++;
    }
}

// Collects the ids first, because Drop erases from conns_ during the loop. The login timeout
// covers Login and Negotiate and is measured from accept; the idle timeout uses LastActivity,
// which TCP data and accepted datagrams refresh.
void TServerCore::OnTimer() {
    std::int64_t now = io_.NowMs();
    std::vector<std::pair<ConnId, const char*>> expired;
    std::vector<ConnId> paused;
    for (auto& [id, c] : conns_) {
        if (c->ReadingPaused) paused.push_back(id);
        if (c->Phase != TPhase::Connected) {
            if (now - c->AcceptedAt > std::int64_t(config_.LoginTimeoutSec) * 1000)
                expired.emplace_back(id, "login not completed in time");
            continue;
        }
        if (now - c->LastActivity > std::int64_t(config_.IdleTimeoutSec) * 1000) {
            expired.emplace_back(id, "idle timeout");
            continue;
        }
        if (c->UdpKnown && now - c->LastPingSent >= std::int64_t(config_.KeepaliveSec) * 1000)
            SendPing(*c);
    }
    for (auto& [id, why] : expired) Drop(id, why);
    // Tokens have come back: handle what waits, and read again once it is done.
    for (ConnId id : paused) ProcessInput(id);
    // Forgets a source once its ignore window is over and its bucket would be full again, the same
    // state as an untracked address. For example, Tokens 50 at At 0 is full again after 5 s.
    std::erase_if(sources_, [&](const auto& entry) {
        const TSource& s = entry.second;
        return now >= s.IgnoredUntil &&
               s.Tokens + double(now - s.At) * RefusedPerSecond / 1000.0 >= RefusedBurst;
    });
}

void TServerCore::SendFrame(TConn& c, const std::uint8_t* f, std::size_t len) {
    c.TcpPacketsTo++;
    c.TcpBytesTo += static_cast<std::uint32_t>(len);
    io_.SendTcp(c.Id, f, len);
}

// Sends a header-only frame whose command field carries the code; the handlers send negatives for
// failures.
void TServerCore::SendCode(TConn& c, int code) {
    std::uint8_t f[HeaderSize];
    PutFrameHeader(f, c.SessionId, HeaderSize, static_cast<std::int16_t>(code));
    SendFrame(c, f, HeaderSize);
}

// Copies the frame into a local buffer so each recipient's session id can be written at offset 2.
// Only Connected players receive it; the callers pass frames of 9 to 40 bytes.
void TServerCore::Broadcast(const std::uint8_t* frame, std::size_t len) {
    std::uint8_t f[64];
    std::memcpy(f, frame, len);
    for (int i = 1; i < 256; ++i) {
        TConn* p = players_[i];
        if (!p || p->Phase != TPhase::Connected) continue;
        Put16(f + 2, p->SessionId);
        SendFrame(*p, f, len);
    }
}

void TServerCore::Refuse(TConn& c, int code) {
    const char* why = code == errors::WrongPassword         ? "wrong password"
                      : code == errors::ServerFull          ? "server full"
                      : code == errors::VersionNotSupported ? "client version not supported"
                      : code == errors::CodecNotSupported   ? "codec not supported"
                      : code == errors::MixingNotSupported  ? "mixing not supported"
                                                            : "refused";
    io_.Log("login of \"" + EscapeForLog(c.Name) + "\" from " + AddressText(c.Peer.Addr) +
            " refused: " + why + " (" + std::to_string(code) + ")");
    SendCode(c, code);
    // A null reason keeps Drop from logging a second line.
    Drop(c.Id, nullptr);
}

std::string TServerCore::PlayerText(const TConn& c) {
    return "player " + std::to_string(c.Player) + " \"" + EscapeForLog(c.Name) + "\"";
}

// Logs only when a reason is given and a player id was assigned.
void TServerCore::Drop(ConnId id, const char* why) {
    TConn* c = Find(id);
    if (!c) return;
    if (why && c->Player)
        io_.Log("player " + std::to_string(c->Player) + " (" + AddressText(c->Peer.Addr) +
                ") disconnected: " + why);
    Remove(*c, true);
    io_.CloseTcp(id);
}

// EndCheck runs first, so an outstanding worker is cancelled and its counts are released. Room
// membership and the session entry exist only for Connected players. The players_ slot is cleared
// only while it still points at this connection.
void TServerCore::Remove(TConn& c, bool announce) {
    EndCheck(c);
    bool wasConnected = c.Phase == TPhase::Connected;
    PlayerId player = c.Player;
    if (wasConnected) {
        if (TRoom* room = FindRoom(c.Room)) std::erase(room->Members, &c);
        sessions_.erase(c.SessionId);
    }
    if (player && players_[player] == &c) players_[player] = nullptr;
    conns_.erase(c.Id);  // c is gone from here on
    if (announce && wasConnected) {
        std::uint8_t f[9];
        PutFrameHeader(f, 0, 9, cmdPlayerLeft);
        f[8] = player;
        // Broadcast after the erase, so the player who left is not among the recipients.
        Broadcast(f, 9);
    }
}

// Linear scan; rooms_ is small and the pointer stays valid until rooms_ changes.
TServerCore::TRoom* TServerCore::FindRoom(RoomId id) {
    for (auto& r : rooms_)
        if (r.Id == id) return &r;
    return nullptr;
}

void TServerCore::MoveTo(TConn& c, TRoom& room) {
    if (TRoom* old = FindRoom(c.Room)) std::erase(old->Members, &c);
    c.Room = room.Id;
    room.Members.push_back(&c);
}

// Id 0 and players still in Login or Negotiate give null.
TServerCore::TConn* TServerCore::ConnectedPlayer(PlayerId id) {
    TConn* p = id ? players_[id] : nullptr;
    return p && p->Phase == TPhase::Connected ? p : nullptr;
}

// Takes the low 16 bits of Random32 and retries until it gets a value that is neither 0, which
// every connection carries before negotiation, nor already in use.
std::uint16_t TServerCore::NewSessionId() {
    for (;;) {
        auto s = static_cast<std::uint16_t>(io_.Random32());
        if (s != 0 && !sessions_.count(s)) return s;
    }
}

}  // namespace orvane::server
