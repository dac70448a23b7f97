#pragma once

// Shared by the server fuzz targets: frames and a complete login into an in-memory core.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/Protocol.h"
#include "server/MemoryIo.h"

namespace orvane::server::fuzz {

inline std::vector<std::uint8_t> Frame(std::uint16_t session, std::int16_t cmd, std::size_t len) {
    std::vector<std::uint8_t> f(len, 0);
    proto::PutFrameHeader(f.data(), session, len, cmd);
    return f;
}

struct TJoined {
    std::uint16_t Session;
    std::uint8_t Id;
};

// Logs connection `id` in from 127.0.0.1 and negotiates; aborts if the core refuses.
inline TJoined Join(TServerCore& core, TMemoryIo& io, ConnId id, const char* name = "") {
    core.OnTcpAccepted(id, {0x7F000001, static_cast<std::uint16_t>(40000 + id)});
    auto login = Frame(0, proto::cmdLogin, proto::LoginLength);
    proto::PutString30(login.data() + 8, name);
    proto::PutString30(login.data() + 70, "1.2.0");
    core.OnTcpData(id, login.data(), login.size());
    auto neg = Frame(0, proto::cmdNegotiate, proto::NegotiateLength);
    neg[8] = 1;
    io.tcp[id].clear();
    core.OnTcpData(id, neg.data(), neg.size());
    const auto& reply = io.tcp[id];
    if (reply.size() < 12 || proto::Get16(reply.data() + 6) != proto::cmdNegotiate) std::abort();
    return {proto::Get16(reply.data() + 2), reply[10]};
}

}  // namespace orvane::server::fuzz
