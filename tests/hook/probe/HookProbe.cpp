// A second program for the push-to-talk tests.
//   hook_probe hold CHANNEL LIBRARY    run a key hook client; prints "READY <listening 0|1>" or
//                                      "ERROR <text>", then "KEY <code> <flags>" per key event,
//                                      until standard input ends
//   hook_probe send CHANNEL CODE FLAGS send one key datagram to the channel from this process
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hook/client/KeyBoardHook.h"
#include "hook/lib/KeyChannel.h"

namespace {

int Hold(const std::string& channel, const std::string& library) {
    bool failed = false;
    orvane::TKeyBoardHook hook(
        [&](const std::string& text) {
            std::printf("ERROR %s\n", text.c_str());
            failed = true;
        },
        {library, channel});
    if (failed) return 3;
    hook.OnKey = [](std::uint32_t code, std::uint32_t flags) {
        std::printf("KEY %u %u\n", code, flags);
        std::fflush(stdout);
    };
    std::printf("READY %d\n", hook.ListenerActive() ? 1 : 0);
    std::fflush(stdout);
    for (;;) {
        pollfd fds[2] = {{hook.SocketHandle(), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) hook.ReadPending();
        if (fds[1].revents) {
            char c;
            if (read(0, &c, 1) <= 0) return 0;
        }
    }
}

int Send(const std::string& channel, std::uint32_t code, std::uint32_t flags) {
    const auto address = orvane::tapwick::ChannelAddress(channel);
    if (!address) return 2;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto datagram = orvane::tapwick::EncodeKeyEvent({code, flags});
    const ssize_t sent =
        sendto(fd, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&address->Address), address->Length);
    close(fd);
    return sent == static_cast<ssize_t>(datagram.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 4) return Hold(argv[2], argv[3]);
    if (mode == "send" && argc == 5) {
        return Send(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                    static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    }
    std::fprintf(stderr, "usage: hook_probe hold CHANNEL LIBRARY | send CHANNEL CODE FLAGS\n");
    return 2;
}
