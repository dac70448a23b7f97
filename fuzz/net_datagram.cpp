// Datagrams through validation, the handshake handling and the receive buffers.
//
// Input: a sequence of records [control byte][length byte][bytes...]. Control bits let the
// fuzzer reach past the checks it cannot satisfy by chance: bit 0 sets Hlength to the
// datagram's size, bit 1 sets the session id, bit 2 fills in the checksum, bit 3 pulls
// every buffer after the datagram, bits 4-7 times 16 are added to the length.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/Protocol.h"
#include "net/Socket.h"
#include "net/UDPPacket.h"
#include "net/UdpReader.h"
#include "net/VoiceBufferList.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint16_t kSid = 0x4321;
    TUdpSocket socket;  // never opened: handshake answers fail and are swallowed
    TVoiceBufferList voice;
    std::atomic<std::uint16_t> sid{kSid};
    TUDPreader reader(socket, voice, sid);
    for (PlayerId p = 1; p <= 4; ++p) voice.Open(p);
    voice.Open(2);

    std::vector<TUDPPacketPtr> due;
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const std::uint8_t control = data[pos];
        std::size_t len = data[pos + 1] + (control >> 4) * 16u;
        pos += 2;
        len = std::min(len, size - pos);
        auto packet = std::make_unique<TUDPPacket>(kSid);
        std::memcpy(packet->Data(), data + pos, len);
        packet->SetSize(len);
        pos += len;
        std::uint8_t* d = packet->Data();
        if ((control & 1) && len >= 6) proto::Put16(d + 4, static_cast<std::uint16_t>(len));
        if ((control & 2) && len >= 4) proto::Put16(d + 2, kSid);
        if ((control & 4) && len >= 16) {
            proto::Put32(d + 12, 0);
            proto::Put32(d + 12, proto::CalcCRC(d, len));
        }
        reader.HandleDatagram(std::move(packet));
        if (control & 8) {
            voice.PullAll(due);
            for (auto& p : due)
                if (p->PayloadSize() != proto::EncodedFrameBytes) __builtin_trap();
            due.clear();
        }
    }
    for (int i = 0; i < 20; ++i) voice.PullAll(due);
    return 0;
}
