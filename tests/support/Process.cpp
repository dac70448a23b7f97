/*
 * Starts child programs with posix_spawnp and talks to them through pipes. The child's standard
 * input is a pipe; its standard output is a pipe or a file; its standard error goes to a file or
 * is inherited. ReadLine gathers output into buffer_ and hands out one complete line at a time
 * within a deadline. Wait polls for the child's end and keeps the status, and the destructor kills
 * a child that is still running. RunProgram does the same for a child that keeps the test's own
 * descriptors.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero so poll gets a non-negative timeout: a deadline already passed makes poll return
// at once instead of waiting forever on -1.
int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Returns the exit code, or 128 + signal (SIGKILL, 9, gives 137). Returns -1 when waitpid fails
// other than by EINTR, and nothing at the deadline.
std::optional<int> WaitPid(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        // Polling a child's end: there is no descriptor to wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TProcess::TProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::string& outputFile, const std::string& errorFile) {
    // Only a path with a slash is checked here, so a missing build gives a clear message; a bare
    // name is left to posix_spawnp's PATH search.
    if (program.find('/') != std::string::npos && ::access(program.c_str(), X_OK) != 0)
        throw std::runtime_error("missing program " + program + " (build it first)");
    // outPipe starts at -1 so that, with output going to a file, out_ ends up at -1 and ReadLine
    // treats the output as ended.
    int inPipe[2], outPipe[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of other children; the dup2 copies on descriptors 0 and 1 do
    // not carry the flag, so the child still has them.
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (outputFile.empty() && ::pipe2(outPipe, O_CLOEXEC) != 0) {
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    if (outputFile.empty())
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    // A throwing constructor runs no destructor, so the descriptors are closed here.
    if (rc != 0) {
        pid_ = -1;
        ::close(in_);
        if (out_ >= 0) ::close(out_);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

// Wait(0) finds a child that has already ended; otherwise the child is killed and reaped so it
// does not stay a zombie.
TProcess::~TProcess() {
    if (!Wait(std::chrono::milliseconds(0))) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

bool TProcess::WriteLine(const std::string& line) {
    const std::string data = line + "\n";
    return in_ >= 0 && ::write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

// Set to -1 so a later WriteLine returns false and the destructor does not close it again.
void TProcess::CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

// Buffered complete lines come first, so lines read before end of file are still returned. With
// "a\nb" in the buffer, "a" is returned and "b" waits for its newline; a last line without one is
// never returned.
std::optional<std::string> TProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        const int n = ::poll(&p, 1, Remaining(deadline));
        // A signal interrupting poll retries with the time that is left; zero ready descriptors
        // means the time is up.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        // At end of file or a read error the pipe is closed and the loop goes round again, so
        // lines still buffered come out before nothing is returned.
        if (got <= 0) {
            ::close(out_);
            out_ = -1;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

void TProcess::Signal(int sig) {
    // No signal is sent once the status is known, because the pid may already belong to another
    // process.
    if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::optional<int> TProcess::Wait(std::chrono::milliseconds timeout) {
    // A known status is returned without calling waitpid again, which would fail for a reaped
    // child. A timeout leaves status_ empty, so a later call tries again.
    if (status_ || pid_ < 0) return status_;
    status_ = WaitPid(pid_, timeout);
    return status_;
}

int RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // argv.empty() is tested first, because args then holds only the null pointer.
    if (argv.empty() || ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    const auto status = WaitPid(pid, timeout);
    // On timeout the child is killed and reaped, and the caller gets -1.
    if (!status) {
        ::kill(pid, SIGKILL);
        WaitPid(pid, std::chrono::seconds(10));
        return -1;
    }
    return *status;
}

}  // namespace orvane::test
