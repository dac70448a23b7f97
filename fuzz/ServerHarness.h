#pragma once

// Shared by the server fuzz targets: frames and a complete login into an in-memory core.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/Protocol.h"
#include "net/Records.h"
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
    const auto login = proto::BuildLoginRequest({name, "", "1.2.0"});
    core.OnTcpData(id, login.data(), login.size());
    const auto neg = proto::BuildNegotiateRequest({proto::CodecCelp, 0});
    io.tcp[id].clear();
    core.OnTcpData(id, neg.data(), neg.size());
    const auto& bytes = io.tcp[id];
    if (bytes.size() < 12 || proto::Get16(bytes.data() + 6) != proto::cmdNegotiate) std::abort();
    TMemBuffer frame(bytes.data(), bytes.size());
    const proto::TNegotiateReply reply = proto::ParseNegotiateReply(frame);
    return {reply.SessionId, reply.OwnPlayer};
}

}  // namespace orvane::server::fuzz
