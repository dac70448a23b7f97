#pragma once

// The control records whose layout more than one program writes or reads: one builder and one
// parser per record, used by the client session, the reference server, the load generator and
// the fuzz harness. Builders return whole frames, header included.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "net/MemBuffer.h"
#include "net/Protocol.h"
#include "session/PlayerStatsReply.h"
#include "session/Types.h"

namespace orvane::proto {

// cmdLogin request, LoginLength bytes: name, password and version text, 30 characters each.
struct TLoginRequest {
    std::string Name;
    std::string Password;
    std::string Version;
};
std::vector<std::uint8_t> BuildLoginRequest(const TLoginRequest& login);
// frame holds at least LoginLength bytes.
TLoginRequest ParseLoginRequest(const std::uint8_t* frame);

// cmdLogin reply: the server's name in a 32-byte field, then a count and that many codec ids.
struct TLoginReply {
    std::string ServerName;
    std::vector<std::uint8_t> Codecs;
};
std::vector<std::uint8_t> BuildLoginReply(const TLoginReply& reply);
// Raises EReadError when the frame is cut short.
TLoginReply ParseLoginReply(TMemBuffer& frame);

// cmdNegotiate request, NegotiateLength bytes.
struct TNegotiateRequest {
    std::uint8_t Codec = CodecCelp;
    std::uint8_t Mixing = 0;
};
std::vector<std::uint8_t> BuildNegotiateRequest(const TNegotiateRequest& request);
// frame holds at least NegotiateLength bytes.
TNegotiateRequest ParseNegotiateRequest(const std::uint8_t* frame);

// cmdNegotiate reply: the private session id in the header, then room count, player count, the
// user's PlayerId and a pad byte; then 32 bytes per room (id, name) and 33 per player (id, room,
// name).
struct TRoomRecord {
    RoomId Id = 0;
    std::string Name;
};
struct TPlayerRecord {
    PlayerId Id = 0;
    RoomId Room = 0;
    std::string Name;
};
struct TNegotiateReply {
    std::uint16_t SessionId = 0;
    PlayerId OwnPlayer = 0;
    std::vector<TRoomRecord> Rooms;  // at most 255 of each are written
    std::vector<TPlayerRecord> Players;
};
std::vector<std::uint8_t> BuildNegotiateReply(const TNegotiateReply& reply);
// Raises EReadError when the frame is cut short.
TNegotiateReply ParseNegotiateReply(TMemBuffer& frame);

// cmdPlayerStats reply, StatsReplyLength bytes; integers little-endian, the address a 16-byte
// string field at offset 24.
std::array<std::uint8_t, StatsReplyLength> BuildStatsReply(std::uint16_t sessionId,
                                                           const TPlayerStatsReply& stats);
// frame holds at least StatsReplyLength bytes.
TPlayerStatsReply ParseStatsReply(const std::uint8_t* frame);

}  // namespace orvane::proto
