/*
 * Starts a private Xvfb server and learns which display it took through a pipe given with
 * -displayfd. The constructor waits up to 20 s for the number; Display() stays empty if none
 * arrives. The destructor stops the server with SIGTERM, then SIGKILL, and reaps it.
 */
#include "support/Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Until.h"

extern char** environ;

namespace orvane::test {
namespace {

// waitpid returns nonzero once the child is reaped, and also when it fails, so an error ends the
// wait too.
bool Reaped(pid_t pid, std::chrono::milliseconds limit) {
    return Until([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, limit,
                 [] { ::usleep(5000); });
}

}  // namespace

TXvfb::TXvfb(const std::string& screen) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    // -displayfd: Xvfb takes the first free display number and writes it to the descriptor.
    const std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(pipeFds[1]),
                                           "-screen",   "0",          screen,
                                           "-nolisten", "tcp",        "-noreset"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps only the write end, which is open without close-on-exec, so Xvfb can write
    // its number to it.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads one byte at a time until a newline: "42\n" gives ":42". A stop on timeout or end of
    // file leaves display_ empty.
    while (pid_ > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) break;
        char c;
        if (::read(pipeFds[0], &c, 1) != 1) break;
        if (c == '\n') {
            if (!number.empty()) display_ = ":" + number;
            break;
        }
        number += c;
    }
    ::close(pipeFds[0]);
}

TXvfb::~TXvfb() {
    // When the spawn failed, pid_ is -1 and there is nothing to stop.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!Reaped(pid_, std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        Reaped(pid_, std::chrono::seconds(10));
    }
}

}  // namespace orvane::test
