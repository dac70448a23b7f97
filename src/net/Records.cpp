/*
 * Lays out the login, negotiation and statistics records byte by byte. Each builder starts from
 * Frame, a zero-filled vector that already carries the header, so any byte left unwritten (the
 * negotiation reply's pad, for one) goes out as zero. The replies whose length depends on counts
 * are parsed through TMemBuffer, so a short frame raises EReadError. The fixed-length records are
 * read from raw pointers at fixed offsets and rely on the caller's length check.
 */
#include "net/Records.h"

#include <algorithm>
#include <cstring>

namespace orvane::proto {
namespace {

// Offsets in the login request.
constexpr std::size_t LoginNameAt = 8;
// Each text field takes 31 bytes: the name at 8, the password at 39, the version at 70, ending at
// 101, which is LoginLength.
constexpr std::size_t LoginPasswordAt = 39;
constexpr std::size_t LoginVersionAt = 70;
// The login reply's server name field.
constexpr std::size_t ServerNameSize = 32;
// The header plus room count, player count, own PlayerId and one pad byte.
constexpr std::size_t NegotiateReplyFixed = 12;
// A room is an id byte followed by a 31-byte name; a player adds its room byte, 33 bytes in all.
constexpr std::size_t RoomRecordSize = 1 + String30Size;
constexpr std::size_t PlayerRecordSize = 2 + String30Size;

std::vector<std::uint8_t> Frame(std::int16_t command, std::size_t length,
                                std::uint16_t sessionId = 0) {
    std::vector<std::uint8_t> f(length, 0);
    PutFrameHeader(f.data(), sessionId, length, command);
    return f;
}

}  // namespace

std::vector<std::uint8_t> BuildLoginRequest(const TLoginRequest& login) {
    auto f = Frame(cmdLogin, LoginLength);
    PutString30(f.data() + LoginNameAt, login.Name);
    PutString30(f.data() + LoginPasswordAt, login.Password);
    PutString30(f.data() + LoginVersionAt, login.Version);
    return f;
}

TLoginRequest ParseLoginRequest(const std::uint8_t* frame) {
    return {GetString30(frame + LoginNameAt), GetString30(frame + LoginPasswordAt),
            GetString30(frame + LoginVersionAt)};
}

std::vector<std::uint8_t> BuildLoginReply(const TLoginReply& reply) {
    const std::size_t count = std::min<std::size_t>(reply.Codecs.size(), 255);
    // One codec gives 8 + 32 + 1 + 1 = 42 bytes.
    auto f = Frame(cmdLogin, HeaderSize + ServerNameSize + 1 + count);
    PutStringField(f.data() + HeaderSize, ServerNameSize, reply.ServerName);
    f[HeaderSize + ServerNameSize] = static_cast<std::uint8_t>(count);
    std::copy_n(reply.Codecs.begin(), count, f.begin() + HeaderSize + ServerNameSize + 1);
    return f;
}

TLoginReply ParseLoginReply(TMemBuffer& frame) {
    TLoginReply r;
    frame.SetPosition(HeaderSize);
    r.ServerName = frame.ReadStringField(ServerNameSize);
    // The count comes from one byte, so at most 255 codec reads follow.
    const int n = frame.ReadByte();
    for (int i = 0; i < n; ++i) r.Codecs.push_back(frame.ReadByte());
    return r;
}

std::vector<std::uint8_t> BuildNegotiateRequest(const TNegotiateRequest& request) {
    auto f = Frame(cmdNegotiate, NegotiateLength);
    f[8] = request.Codec;
    f[9] = request.Mixing;
    return f;
}

TNegotiateRequest ParseNegotiateRequest(const std::uint8_t* frame) { return {frame[8], frame[9]}; }

std::vector<std::uint8_t> BuildNegotiateReply(const TNegotiateReply& reply) {
    const std::size_t rooms = std::min<std::size_t>(reply.Rooms.size(), 255);
    const std::size_t players = std::min<std::size_t>(reply.Players.size(), 255);
    // Two rooms and three players give 12 + 2 * 32 + 3 * 33 = 175 bytes.
    auto f = Frame(cmdNegotiate,
                   NegotiateReplyFixed + RoomRecordSize * rooms + PlayerRecordSize * players,
                   reply.SessionId);
    f[8] = static_cast<std::uint8_t>(rooms);
    f[9] = static_cast<std::uint8_t>(players);
    f[10] = reply.OwnPlayer;
    // Player records follow straight after the last room record, so a parser must read every room
    // before any player.
    std::uint8_t* p = f.data() + NegotiateReplyFixed;
    for (std::size_t i = 0; i < rooms; ++i, p += RoomRecordSize) {
        p[0] = reply.Rooms[i].Id;
        PutString30(p + 1, reply.Rooms[i].Name);
    }
    for (std::size_t i = 0; i < players; ++i, p += PlayerRecordSize) {
        p[0] = reply.Players[i].Id;
        p[1] = reply.Players[i].Room;
        PutString30(p + 2, reply.Players[i].Name);
    }
    return f;
}

TNegotiateReply ParseNegotiateReply(TMemBuffer& frame) {
    TNegotiateReply r;
    // The session id travels in the header, not in the body.
    r.SessionId = frame.CheckHeader().hPrivateSessionId;
    frame.SetPosition(HeaderSize);
    const int rooms = frame.ReadByte();
    const int players = frame.ReadByte();
    r.OwnPlayer = frame.ReadByte();
    // Skips the pad byte at offset 11.
    frame.ReadByte();
    for (int i = 0; i < rooms; ++i) {
        TRoomRecord room;
        room.Id = frame.ReadByte();
        room.Name = frame.ReadString30();
        r.Rooms.push_back(std::move(room));
    }
    for (int i = 0; i < players; ++i) {
        TPlayerRecord player;
        player.Id = frame.ReadByte();
        player.Room = frame.ReadByte();
        player.Name = frame.ReadString30();
        r.Players.push_back(std::move(player));
    }
    return r;
}

std::array<std::uint8_t, StatsReplyLength> BuildStatsReply(std::uint16_t sessionId,
                                                           const TPlayerStatsReply& s) {
    std::array<std::uint8_t, StatsReplyLength> a{};
    std::uint8_t* f = a.data();
    PutFrameHeader(f, sessionId, StatsReplyLength, cmdPlayerStats);
    Put32(f + 8, s.ConnectedMs);
    std::uint32_t lossBits;
    // The float's bits are sent as they are, copied rather than converted.
    std::memcpy(&lossBits, &s.PacketLoss, 4);
    Put32(f + 12, lossBits);
    Put32(f + 16, s.IdleMs);
    Put16(f + 20, s.PingMs);
    Put16(f + 22, s.UdpPort);
    // The 16-byte address field runs from offset 24 to 39 and holds at most 15 characters.
    PutStringField(f + 24, String15Size, s.Address);
    Put32(f + 40, s.UdpPacketsSent);
    Put32(f + 44, s.UdpBytesSent);
    Put32(f + 48, s.UdpPacketsReceived);
    Put32(f + 52, s.UdpBytesReceived);
    Put32(f + 56, s.TcpPacketsSent);
    Put32(f + 60, s.TcpBytesSent);
    Put32(f + 64, s.TcpPacketsReceived);
    Put32(f + 68, s.TcpBytesReceived);
    // This last byte, at offset 72, makes the length 73.
    f[72] = s.PlayerId;
    return a;
}

TPlayerStatsReply ParseStatsReply(const std::uint8_t* f) {
    TPlayerStatsReply r;
    r.ConnectedMs = Get32(f + 8);
    const std::uint32_t lossBits = Get32(f + 12);
    std::memcpy(&r.PacketLoss, &lossBits, 4);
    r.IdleMs = Get32(f + 16);
    r.PingMs = Get16(f + 20);
    r.UdpPort = Get16(f + 22);
    r.Address = GetStringField(f + 24, String15Size);
    r.UdpPacketsSent = Get32(f + 40);
    r.UdpBytesSent = Get32(f + 44);
    r.UdpPacketsReceived = Get32(f + 48);
    r.UdpBytesReceived = Get32(f + 52);
    r.TcpPacketsSent = Get32(f + 56);
    r.TcpBytesSent = Get32(f + 60);
    r.TcpPacketsReceived = Get32(f + 64);
    r.TcpBytesReceived = Get32(f + 68);
    r.PlayerId = f[72];
    return r;
}

}  // namespace orvane::proto
