/*
 * Provides the process helpers that the hook tests use. TChild spawns a program with pipes on its
 * standard input and output, hands back its output line by line with a timeout, and kills and
 * reaps it when destroyed. TXvfb starts a private Xvfb and reads the display number that Xvfb
 * reports through a pipe. RunProgram runs a program to its end under a timeout. TestChannel hands
 * out paths in one mkdtemp folder per process, which is removed at exit. All child waits go
 * through WaitPid, which polls instead of blocking so that a timeout can end it.
 */
#include "hook/Child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>

// posix_spawnp needs an explicit environment; passing environ gives each child this process's own.
extern char** environ;

namespace orvane::hook::test {

namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because a negative poll timeout would mean waiting forever.
    return left < 0 ? 0 : static_cast<int>(left);
}

// Spawns argv with standard input on inFd (or -1: inherited) and the given descriptor as
// standard output.
pid_t Spawn(const std::vector<std::string>& argv, int inFd, int outFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe ends are close-on-exec, but a dup2 copy on descriptor 0 or 1 is not, so the child
    // keeps only its standard streams.
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp reports failure through its return value, not errno.
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

std::optional<int> WaitPid(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs. The loop rechecks every 5 ms until the
        // deadline.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // An error other than EINTR, such as a pid that is not our child, returns -1 and not
        // nullopt.
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TChild::TChild(const std::vector<std::string>& argv) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = Spawn(argv, inPipe[0], outPipe[1]);
    // The parent's copy of the write end must be closed, otherwise read on out_ would never see
    // end of file after the child exits.
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
}

TChild::~TChild() {
    // Only a child that was never reaped gets SIGKILL. The 10-second wait then reaps it, so no
    // zombie remains.
    if (!status_) {
        Kill(SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    close(in_);
    close(out_);
}

std::optional<std::string> TChild::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Lines already buffered come first. With "ab\ncd" buffered, the call returns "ab" and
        // keeps "cd" until its newline arrives.
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, Remaining(deadline)) <= 0) return std::nullopt;
        char chunk[512];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        // End of output also returns nullopt, like a timeout; any text after the last newline
        // stays in buffer_.
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void TChild::Kill(int signal) {
    // Once a status is known the pid may have been reused, so no signal is sent.
    if (!status_) kill(pid_, signal);
}

std::optional<int> TChild::Wait(std::chrono::milliseconds timeout) {
    // A timeout leaves status_ empty, so a later Wait tries again. A status, once found, is
    // returned unchanged from then on.
    if (!status_) status_ = WaitPid(pid_, timeout);
    return status_;
}

TXvfb::TXvfb() {
    int pipeFds[2];
    // If pipe fails, the object keeps pid -1 and an empty display.
    if (pipe(pipeFds) != 0) return;
    // -displayfd: Xvfb takes the first free display number and writes it to the descriptor.
    const std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(pipeFds[1]),
                                           "-screen",   "0",          "640x480x24",
                                           "-nolisten", "tcp",        "-noreset"};
    try {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Xvfb gets the write end by its number on the command line. Because plain pipe() leaves
        // it open across exec, only the read end is closed in the child.
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    } catch (...) {
        pid_ = -1;
    }
    // With the parent's write end closed, read returns 0 if Xvfb exits without writing a number.
    close(pipeFds[1]);
    std::string number;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Reads byte by byte up to the newline, so "5\n" gives ":5". A timeout, end of file or an
    // empty line leaves the display empty.
    while (pid_ > 0) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, Remaining(deadline)) <= 0) break;
        char c;
        if (read(pipeFds[0], &c, 1) != 1) break;
        if (c == '\n') {
            if (!number.empty()) display_ = ":" + number;
            break;
        }
        number += c;
    }
    close(pipeFds[0]);
}

TXvfb::~TXvfb() {
    if (pid_ > 0) {
        // SIGTERM comes first, with SIGKILL only if Xvfb has not ended within 10 seconds.
        kill(pid_, SIGTERM);
        if (!WaitPid(pid_, std::chrono::seconds(10))) {
            kill(pid_, SIGKILL);
            WaitPid(pid_, std::chrono::seconds(10));
        }
    }
}

int RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    pid_t pid = -1;
    try {
        pid = Spawn(argv, -1, -1);
    } catch (...) {
        return -1;
    }
    const auto status = WaitPid(pid, timeout);
    if (!status) {
        // A program that overran its time is killed and reaped before returning -1.
        kill(pid, SIGKILL);
        WaitPid(pid, std::chrono::seconds(10));
        return -1;
    }
    return *status;
}

std::string TestChannel(const std::string& tag) {
    struct TFolder {
        TFolder() {
            std::string pattern = "/tmp/orvane-hook-XXXXXX";
            if (::mkdtemp(pattern.data())) Path = pattern;
        }
        ~TFolder() {
            std::error_code error;
            if (!Path.empty()) std::filesystem::remove_all(Path, error);
        }
        std::string Path;
    };
    // A function-local static, so the folder is made once per process on the first call. mkdtemp
    // creates it with mode 0700, and the destructor removes it at normal exit.
    static const TFolder folder;
    // A failed mkdtemp is not retried; every later call throws.
    if (folder.Path.empty()) throw std::runtime_error("cannot make a folder in /tmp");
    return folder.Path + "/" + tag;
}

// ORVANE_BINARY_DIR comes from the build, so these paths point into the build tree and not the
// working folder.
std::string ProbeProgram() { return std::string(ORVANE_BINARY_DIR) + "/tests/hook_probe"; }
std::string TapwickLibrary() { return std::string(ORVANE_BINARY_DIR) + "/src/libtapwick.so"; }

}  // namespace orvane::hook::test
