/*
 * Frames the control stream. TTCPHeader maps the 8 header bytes to fields. TMemBuffer holds one
 * frame as a byte vector with a single position that writes and reads share. ReadMessage fills a
 * fresh buffer from a connection: first the header, then as many body bytes as its length field
 * names. Readers set the position past the header and pull fields in order, and every typed read
 * goes through Read, so a frame cut short raises EReadError instead of reading past the end.
 */
#include "net/MemBuffer.h"

#include <cstring>

#include "net/Protocol.h"
#include "net/Socket.h"

namespace orvane {

// Fields sit at offsets 0, 2, 4 and 6. The command is reinterpreted as signed, so 0xFFFF reads as
// -1.
TTCPHeader TTCPHeader::Decode(const std::uint8_t* p) {
    TTCPHeader h;
    h.hMagic = proto::Get16(p);
    h.hPrivateSessionId = proto::Get16(p + 2);
    h.Hlength = proto::Get16(p + 4);
    h.hCommand = static_cast<std::int16_t>(proto::Get16(p + 6));
    return h;
}

void TTCPHeader::Encode(std::uint8_t* p) const {
    proto::Put16(p, hMagic);
    proto::Put16(p + 2, hPrivateSessionId);
    proto::Put16(p + 4, Hlength);
    proto::Put16(p + 6, static_cast<std::uint16_t>(hCommand));
}

void TMemBuffer::Write(const void* data, std::size_t size) {
    if (size == 0) return;
    // Writing inside the existing data overwrites it; only the part past the end grows the vector.
    if (pos_ + size > bytes_.size()) bytes_.resize(pos_ + size);
    std::memcpy(bytes_.data() + pos_, data, size);
    pos_ += size;
}

void TMemBuffer::Read(void* data, std::size_t size) {
    // The first test keeps the subtraction from wrapping when SetPosition has moved the position
    // past the end.
    if (pos_ > bytes_.size() || bytes_.size() - pos_ < size) throw EReadError();
    if (size) std::memcpy(data, bytes_.data() + pos_, size);
    pos_ += size;
}

std::uint8_t TMemBuffer::ReadByte() {
    std::uint8_t b;
    Read(&b, 1);
    return b;
}

std::uint16_t TMemBuffer::ReadWord() {
    std::uint8_t b[2];
    Read(b, 2);
    return proto::Get16(b);
}

std::uint32_t TMemBuffer::ReadDWord() {
    std::uint8_t b[4];
    Read(b, 4);
    return proto::Get32(b);
}

float TMemBuffer::ReadSingle() {
    std::uint32_t bits = ReadDWord();
    float f;
    // Copies the bits rather than converting the value, so the word is taken as the float exactly
    // as sent.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string TMemBuffer::ReadStringField(std::size_t fieldSize) {
    std::uint8_t field[256];
    Read(field, fieldSize);
    return proto::GetStringField(field, fieldSize);
}

TTCPHeader TMemBuffer::CheckHeader() const {
    if (bytes_.size() < proto::HeaderSize)
        throw EOrvaneError("Memory is not filled with an header");
    TTCPHeader h = TTCPHeader::Decode(bytes_.data());
    if (h.hMagic != proto::FrameMagic)
        throw EOrvaneError("Magic number is incorrect, data stream corrupted");
    return h;
}

void TMemBuffer::SetPacketSize() {
    TTCPHeader h = CheckHeader();
    if (h.Hlength != 0) throw EOrvaneError("Packet size is already set");
    // A frame never exceeds 65535 bytes; requests are far shorter.
    proto::Put16(bytes_.data() + 4, static_cast<std::uint16_t>(bytes_.size()));
}

bool WaitForInput(TTcpConnection& connection, std::size_t needed, int timeoutMs) {
    // The wait counts steps, not clock time. timeoutMs 100 gives 5 steps, and the decrement
    // follows each receive, so up to 6 slices pass before false is returned.
    int steps = timeoutMs / 20;
    for (;;) {
        if (connection.Buffered() >= needed) return true;
        connection.ReceiveInput(20);
        if (--steps < 0) return false;
    }
}

TFrame ReadMessage(TTcpConnection& connection, int timeoutMs) {
    constexpr int BodyTimeoutMs = 10000;
    auto frame = std::make_unique<TMemBuffer>();
    if (timeoutMs > 0 && !WaitForInput(connection, proto::HeaderSize, timeoutMs))
        throw EOrvaneError(proto::TextReadTimeout);
    std::uint8_t header[proto::HeaderSize];
    connection.ReadExact(header, sizeof header);
    frame->Write(header, sizeof header);
    if (frame->Size() < proto::HeaderSize) return nullptr;
    // GetPacketSize checks the header again, so a wrong magic raises here.
    std::size_t len = frame->GetPacketSize();
    // A length of 8 or less, 0 included, yields a frame that is only the header.
    if (len > proto::HeaderSize) {
        std::size_t rest = len - proto::HeaderSize;
        if (!WaitForInput(connection, rest, BodyTimeoutMs))
            throw EOrvaneError(proto::TextReadTimeout);
        std::vector<std::uint8_t> body(rest);
        connection.ReadExact(body.data(), rest);
        frame->Write(body.data(), rest);
    }
    return frame;
}

}  // namespace orvane
