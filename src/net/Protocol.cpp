/*
 * Implements the wire helpers that are not inline: length-prefixed string fields, the checksum and
 * the builders of the two datagram kinds, which lay out their fields with the little-endian Put16
 * and Put32.
 */
#include "net/Protocol.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace orvane::proto {

void PutStringField(std::uint8_t* field, std::size_t fieldSize, std::string_view text) {
    // A 40-character text in a 31-byte field keeps 30 characters. "abc" gives a length byte of 3,
    // then the three letters, then 27 zero bytes.
    std::size_t len = std::min(text.size(), fieldSize - 1);
    std::memset(field, 0, fieldSize);
    field[0] = static_cast<std::uint8_t>(len);
    std::memcpy(field + 1, text.data(), len);
}

std::string GetStringField(const std::uint8_t* field, std::size_t fieldSize) {
    // A length byte that claims more than the field holds is clamped: 200 in a 31-byte field reads
    // 30 characters.
    std::size_t len = std::min<std::size_t>(field[0], fieldSize - 1);
    return std::string(reinterpret_cast<const char*>(field + 1), len);
}

std::uint32_t CalcCRC(const void* bytes, std::size_t length) {
    if (length > 65521) return 0xFFFFFFFFu;
    if (length == 0) return 0;
    return static_cast<std::uint32_t>(
        crc32(0L, static_cast<const Bytef*>(bytes), static_cast<uInt>(length)));
}

std::size_t BuildVoiceDatagram(std::uint8_t* out, std::uint16_t sessionId, std::uint8_t playerId,
                               std::uint32_t sequence, const void* payload, std::size_t size) {
    const std::size_t len = size + VoiceHeaderSize;
    Put16(out, FrameMagic);
    Put16(out + 2, sessionId);
    Put16(out + 4, static_cast<std::uint16_t>(len));
    out[6] = 0;
    out[7] = playerId;
    Put32(out + 8, sequence);
    // The checksum slot is zeroed before the CRC runs over all len bytes, so a receiver must zero
    // it again to check the datagram. A 144-byte payload gives a len of 160.
    Put32(out + 12, 0);
    if (size) std::memcpy(out + 16, payload, size);
    Put32(out + 12, CalcCRC(out, len));
    return len;
}

std::size_t BuildHandshake(std::uint8_t* out, std::uint16_t sessionId, std::uint8_t flag,
                           std::uint8_t counter) {
    Put16(out, HandshakeMagic);
    Put16(out + 2, sessionId);
    Put16(out + 4, static_cast<std::uint16_t>(HandshakeSize));
    out[6] = flag;
    out[7] = counter;
    Put32(out + 8, HandshakeFiller);
    return HandshakeSize;
}

}  // namespace orvane::proto
