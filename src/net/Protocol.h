#pragma once

// Wire vocabulary shared by the client session, the reference server and the tools:
// constants, byte order helpers, string fields and the datagram checksum.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::proto {

inline constexpr std::uint16_t FrameMagic = 0xB0BA;      // control frames and voice datagrams
inline constexpr std::uint16_t HandshakeMagic = 0xAABB;  // handshake datagrams
inline constexpr std::size_t HeaderSize = 8;             // TTCPHeader
inline constexpr std::size_t VoiceHeaderSize = 16;
inline constexpr std::size_t HandshakeSize = 12;
inline constexpr std::uint32_t HandshakeFiller = 0x0000EEFF;
inline constexpr std::size_t MaxDatagram = 1024;
inline constexpr std::size_t EncodedFrameBytes = 144;  // one CELP-coded 240 ms frame
inline constexpr std::size_t String30Size = 31;
inline constexpr std::size_t String15Size = 16;

inline constexpr std::uint8_t CodecCelp = 1;

// Handshake hFlag values.
inline constexpr std::uint8_t HandshakeRequest = 1;
inline constexpr std::uint8_t HandshakeReply = 2;

// Command codes (hCommand).
enum Command : std::int16_t {
    cmdLogin = 1,
    cmdNegotiate = 2,
    cmdPlayerMoved = 10,
    cmdPlayerJoined = 11,
    cmdPlayerLeft = 12,
    cmdRoomCreated = 13,
    cmdRoomDeleted = 14,
    cmdChangeRoom = 50,
    cmdLeave = 51,
    cmdPlayerStats = 60,
    cmdAdminLogin = 100,
    cmdCreateRoom = 110,
    cmdDeleteRoom = 120,
    cmdKickPlayer = 130,
    cmdChangePassword = 140,
    cmdSaveRooms = 150,
    cmdChangeAdminPassword = 160,
};

// Request frame lengths, header included.
inline constexpr std::size_t LoginLength = 101;
inline constexpr std::size_t NegotiateLength = 10;
inline constexpr std::size_t StatsReplyLength = 73;

// Little-endian access.
inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A string field of fieldSize bytes: a length byte, then up to fieldSize-1 characters.
// Longer text is cut; the bytes after the text are zeroed.
void PutStringField(std::uint8_t* field, std::size_t fieldSize, std::string_view text);
// Reads min(length byte, fieldSize-1) characters.
std::string GetStringField(const std::uint8_t* field, std::size_t fieldSize);

inline void PutString30(std::uint8_t* field, std::string_view text) {
    PutStringField(field, String30Size, text);
}
inline std::string GetString30(const std::uint8_t* field) {
    return GetStringField(field, String30Size);
}

// Writes an 8-byte frame header: magic, session id, total length, command.
inline void PutFrameHeader(std::uint8_t* frame, std::uint16_t sessionId, std::size_t length,
                           std::int16_t command) {
    Put16(frame, FrameMagic);
    Put16(frame + 2, sessionId);
    Put16(frame + 4, static_cast<std::uint16_t>(length));
    Put16(frame + 6, static_cast<std::uint16_t>(command));
}

// Datagram builders. Each returns the datagram's length.
// A voice datagram (hFlag 0) with its checksum; `out` has room for size + 16 bytes.
std::size_t BuildVoiceDatagram(std::uint8_t* out, std::uint16_t sessionId, std::uint8_t playerId,
                               std::uint32_t sequence, const void* payload, std::size_t size);
// A 12-byte handshake datagram.
std::size_t BuildHandshake(std::uint8_t* out, std::uint16_t sessionId, std::uint8_t flag,
                           std::uint8_t counter);

// CRC-32 (IEEE 802.3, as zlib) with two rules of its own: length 0 gives 0 and a
// length above 65521 gives 0xFFFFFFFF without looking at the bytes.
std::uint32_t CalcCRC(const void* bytes, std::size_t length);

// The client's own progress and failure texts. Like the error texts (util/Errors.h) they are
// fixed, misspellings included: users and scripts match them.
inline constexpr const char* TextNoUdpReply = "Did not recieve UDP reply from server";  // in -1000
inline constexpr const char* TextReadTimeout = "Timeout on reading from server";        // in -1000
inline constexpr const char* TextNegotiating = "negotiating compression ";              // state 2
inline constexpr const char* TextErrorConnecting = "Error Connecting";                  // state 5

}  // namespace orvane::proto
