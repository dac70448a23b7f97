// A server's byte stream, cut into frames by ReadMessage and dispatched into a connected
// session. Nothing a server sends may crash, hang or corrupt the client; the bookkeeping
// and read errors that Dispatch raises are what the owner's error handler shows.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/MemBuffer.h"
#include "net/Socket.h"
#include "net/TcpClient.h"

using namespace orvane;

namespace {

// Writes everything to fd, then closes it; the input is small enough for the socket buffer
// only up to a point, so a large input is cut.
void Feed(int fd, const std::uint8_t* data, std::size_t size) {
    size = std::min<std::size_t>(size, 100000);
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) break;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    int sndbuf = 1 << 20;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    Feed(fds[1], data, size);

    TTcpConnection stream("fuzz", 0);
    stream.Adopt(fds[0]);

    bool ended = false;
    auto session = std::make_unique<TTcpClient>("me", "127.0.0.1", "", 8765, nullptr);
    std::size_t sink = 0;
    session->OnStatus = [&](int state, const std::string&) { ended = state == ssDisconnected; };
    session->OnPlayer = [&](TPlayerAction, PlayerId, RoomId, const std::string& n) {
        sink += n.size();
    };
    session->OnRoom = [&](TRoomAction, RoomId, const std::string& n) { sink += n.size(); };
    session->OnError = [&](int, const std::string& t) { sink += t.size(); };
    session->OnPlayerStats = [&](const TPlayerStatsReply& r) {
        sink += r.Address.size() + r.PlayerId;
    };
    session->AttachConnected(0x1234, 1);
    session->DoAddRoom(1, "Lobby");
    session->DoAddPlayer(1, 1, "me");
    session->DoAddPlayer(2, 1, "other");
    session->OpenVoiceChannels();

    for (int first = 1;; first = 0) {
        TFrame frame;
        try {
            frame = ReadMessage(stream, first ? 1000 : 0);
        } catch (const EOrvaneError&) {
            break;
        }
        if (!frame) break;
        try {
            session->Dispatch(*frame);
        } catch (const EOrvaneError&) {
        }
        if (ended) break;  // the session has ended
    }
    if (!ended) {
        // Exercise the playback path on whatever the stream left behind.
        const std::int16_t* buf;
        int bytes;
        TPlayerSet talking;
        session->GetPlayback(buf, bytes, talking);
    }
    (void)sink;
    return 0;
}
