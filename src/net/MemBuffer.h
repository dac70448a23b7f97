#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/Types.h"

namespace orvane {

class TTcpConnection;

// The 8-byte header of every control frame, little-endian on the wire.
struct TTCPHeader {
    std::uint16_t hMagic = 0;
    std::uint16_t hPrivateSessionId = 0;
    std::uint16_t Hlength = 0;
    std::int16_t hCommand = 0;

    static TTCPHeader Decode(const std::uint8_t* p);
    void Encode(std::uint8_t* p) const;
};

// Reading past the end of a frame.
class EReadError : public EOrvaneError {
  public:
    EReadError() : EOrvaneError("Stream read error") {}
    const char* ClassName() const noexcept override { return "EReadError"; }
};

// One control frame: a growable byte stream with a read/write position.
class TMemBuffer {
  public:
    TMemBuffer() = default;
    TMemBuffer(const void* data, std::size_t size) { Write(data, size); }

    const std::uint8_t* Data() const { return bytes_.data(); }
    std::uint8_t* Data() { return bytes_.data(); }
    std::size_t Size() const { return bytes_.size(); }
    std::size_t Position() const { return pos_; }
    void SetPosition(std::size_t pos) { pos_ = pos; }

    // Writes at the position, growing the buffer as needed.
    void Write(const void* data, std::size_t size);
    // Reads size bytes at the position; raises EReadError (and leaves the position) when
    // fewer remain.
    void Read(void* data, std::size_t size);

    std::uint8_t ReadByte();
    std::uint16_t ReadWord();
    std::uint32_t ReadDWord();
    float ReadSingle();
    // A string field of fieldSize bytes: a length byte and up to fieldSize-1 characters.
    std::string ReadStringField(std::size_t fieldSize);
    std::string ReadString30() { return ReadStringField(31); }

    // The header in the first 8 bytes. Raises when there are fewer or the magic is wrong.
    TTCPHeader CheckHeader() const;
    std::uint16_t GetPacketSize() const { return CheckHeader().Hlength; }
    // Stores the buffer's size as Hlength; a length is set only once.
    void SetPacketSize();

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

using TFrame = std::unique_ptr<TMemBuffer>;

// Cuts the next frame out of the connection's byte stream. timeoutMs > 0 limits the wait
// for the header; the rest of a frame must follow within 10 s. Returns nullptr when the
// connection ended inside the header.
TFrame ReadMessage(TTcpConnection& connection, int timeoutMs);

// Waits (20 ms receive slices, timeoutMs / 20 of them) until at least needed bytes are
// buffered. Returns false when they did not arrive in time.
bool WaitForInput(TTcpConnection& connection, std::size_t needed, int timeoutMs);

}  // namespace orvane
