#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane {

// One received datagram: its bytes, and the private session id it must carry (fixed
// when the object is created).
class TUDPPacket {
  public:
    explicit TUDPPacket(std::uint16_t sessionId, std::size_t capacity = 1024)
        : sessionId_(sessionId), bytes_(capacity) {}
    TUDPPacket(std::uint16_t sessionId, const void* data, std::size_t size);

    std::uint8_t* Data() { return bytes_.data(); }
    const std::uint8_t* Data() const { return bytes_.data(); }
    std::size_t Capacity() const { return bytes_.size(); }
    std::size_t Size() const { return size_; }
    // Sets the number of valid bytes (at most the capacity).
    void SetSize(std::size_t size);
    std::uint16_t SessionId() const { return sessionId_; }

    // Header fields. Only meaningful once the datagram is at least as long as the field's
    // end; callers validate first (IsValidPacket).
    std::uint16_t hMagic() const;
    std::uint16_t hPrivateSessionId() const;
    std::uint16_t Hlength() const;
    std::uint8_t hFlag() const { return bytes_[6]; }
    std::uint8_t hPlayerId() const { return bytes_[7]; }  // voice datagram
    std::uint8_t hCounter() const { return bytes_[7]; }   // handshake datagram
    std::uint32_t hSequence() const;
    std::uint32_t hCrc() const;

    const std::uint8_t* Payload() const { return bytes_.data() + 16; }
    std::size_t PayloadSize() const { return size_ > 16 ? size_ - 16 : 0; }

  private:
    std::uint16_t sessionId_;
    std::vector<std::uint8_t> bytes_;
    std::size_t size_ = 0;
};

using TUDPPacketPtr = std::unique_ptr<TUDPPacket>;

// Receives the reason a datagram was rejected. Defaults to doing nothing.
using TPacketTrace = void (*)(const char* reason);
void SetPacketTrace(TPacketTrace trace);

// Validates a received datagram in the fixed order; a voice datagram's checksum field is
// left zeroed afterwards.
bool IsValidPacket(TUDPPacket& packet);

}  // namespace orvane
