// A byte stream from clients into the server's protocol core: two players already in
// (one of them an administrator) and a fresh connection, fed in fuzzer-chosen pieces.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ServerHarness.h"

using namespace orvane;
using namespace orvane::server;
using namespace orvane::server::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMemoryIo io;
    TServerConfig cfg;
    cfg.MaxRooms = 4;
    cfg.MaxPlayers = 4;
    cfg.AdminPasswordHash = "not-a-real-hash";  // admin checks are answered by the harness
    TServerCore core(io, cfg, {});
    std::uint16_t sa = Join(core, io, 1, "admin").Session;
    Join(core, io, 2, "other");
    auto admin = Frame(sa, proto::cmdAdminLogin, 39);
    core.OnTcpData(1, admin.data(), admin.size());
    bool yes = true;
    io.RunOne(&yes);
    core.OnTcpAccepted(3, {0x7F000001, 40003});

    // Pieces: a control byte (target connection, action), a length byte, then the bytes.
    std::size_t i = 0;
    while (i + 2 <= size) {
        std::uint8_t ctl = data[i], len = data[i + 1];
        i += 2;
        std::size_t n = std::min<std::size_t>(len, size - i);
        ConnId target = 1 + ctl % 3;
        switch ((ctl >> 2) & 7) {
            case 0: {
                bool r = ctl & 0x80;
                io.RunOne(&r);
                break;
            }
            case 1:
                io.now += 1000 * (len % 130);
                core.OnTimer();
                break;
            case 2:
                core.OnTcpClosed(target);
                break;
            default:
                core.OnTcpData(target, data + i, n);
                i += n;
        }
    }
    while (!io.pending.empty()) {
        bool r = false;
        io.RunOne(&r);
    }
    if (io.sentAfterClose) std::abort();  // nothing may go to a connection the core closed
    // Every frame the server sent is well formed.
    for (auto& [id, bytes] : io.tcp) {
        std::size_t p = 0;
        while (p < bytes.size()) {
            if (bytes.size() - p < 8 || proto::Get16(bytes.data() + p) != proto::FrameMagic)
                std::abort();
            std::size_t l = proto::Get16(bytes.data() + p + 4);
            if (l < 8 || l > bytes.size() - p) std::abort();
            p += l;
        }
    }
    return 0;
}
