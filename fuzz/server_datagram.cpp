// Datagrams into the server's protocol core: three players (two sharing a room) and
// fuzzer-chosen senders. A selector byte per datagram can repair its length, session id
// and checksum so the fuzzer also reaches forwarding.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ServerHarness.h"

using namespace orvane;
using namespace orvane::server;
using namespace orvane::server::fuzz;

namespace {

constexpr std::uint32_t Host = 0x7F000001;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryIo io;
    TServerConfig cfg;
    cfg.AdminPasswordHash = "x";
    TServerCore core(io, cfg, {{1, "One"}, {2, "Two"}});
    TJoined players[3] = {Join(core, io, 1), Join(core, io, 2), Join(core, io, 3)};
    auto move = Frame(players[2].Session, proto::cmdChangeRoom, 9);
    move[8] = 2;
    core.OnTcpData(3, move.data(), move.size());

    // Records: selector, length, bytes.
    std::size_t i = 0;
    std::uint8_t buf[proto::MaxDatagram + 8];
    while (i + 2 <= size) {
        std::uint8_t sel = data[i];
        std::size_t len = std::min<std::size_t>(data[i + 1] * 5u, sizeof buf);
        i += 2;
        len = std::min(len, size - i);
        std::memcpy(buf, data + i, len);
        i += len;
        const TJoined& p = players[sel % 3];
        TEndpoint from{(sel & 0x40) ? Host + 1 : Host,
                       static_cast<std::uint16_t>(50000 + (sel >> 2) % 4)};
        if ((sel & 0x80) && len >= 12) {
            proto::Put16(buf + 2, p.Session);
            proto::Put16(buf + 4, static_cast<std::uint16_t>(len));
            if (sel & 0x20) buf[7] = p.Id;
            if (len >= 16 && proto::Get16(buf) == proto::FrameMagic) {
                proto::Put32(buf + 12, 0);
                proto::Put32(buf + 12, proto::CalcCRC(buf, len));
            }
        }
        if ((sel & 0x1C) == 0x1C) {
            io.now += 7000;
            core.OnTimer();
        }
        core.OnDatagram(from, buf, len);
    }
    // Everything the server sent is a valid datagram for a player it knows.
    for (auto& d : io.udp) {
        const auto& b = d.Data;
        if (b.size() < 12 || b.size() > proto::MaxDatagram ||
            proto::Get16(b.data() + 4) != b.size())
            std::abort();
        std::uint16_t s = proto::Get16(b.data() + 2);
        if (s != players[0].Session && s != players[1].Session && s != players[2].Session)
            std::abort();
        if (proto::Get16(b.data()) == proto::FrameMagic) {
            std::vector<std::uint8_t> c = b;
            proto::Put32(c.data() + 12, 0);
            if (proto::CalcCRC(c.data(), c.size()) != proto::Get32(b.data() + 12)) std::abort();
            if (s == players[2].Session) std::abort();  // alone in its room: never a recipient
        } else if (proto::Get16(b.data()) != proto::HandshakeMagic) {
            std::abort();
        }
    }
    return 0;
}
