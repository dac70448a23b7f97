// chorvanta-server's own command line, as an operator uses it at a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <string>

#include "cli/Process.h"
#include "server/Passwords.h"
#include "server/ServerConfig.h"

namespace orvane::cli::test {
namespace {

// Reads the terminal's output until it holds text (or, with an empty text, to its end).
bool ReadUntil(int master, std::string& out, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.empty() || out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) return text.empty();  // EIO: the program has ended
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(ServerProgram, APasswordTypedAtATerminalIsNotShown) {
    const std::string dir = MakeTempFolder("server-tty");
    const std::string config = dir + "/server.ini";
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(ServerProgram().c_str(), "chorvanta-server", "--config", config.c_str(),
                "--set-admin-password", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string out;
    ASSERT_TRUE(ReadUntil(master, out, "New admin password: ")) << out;
    const std::string typed = "typed-at-the-terminal\n";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ReadUntil(master, out, "");
    int status = -1;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out.find("typed-at"), std::string::npos) << out;
    EXPECT_NE(out.find("admin password stored"), std::string::npos) << out;
    orvane::server::TServerConfig stored;
    ASSERT_TRUE(stored.Load(config));
    EXPECT_TRUE(orvane::server::VerifyPassword(stored.AdminPasswordHash, "typed-at-the-terminal"));
}

// The prompt turns echo off; however the program is ended there, the terminal gets it back.
TEST(ServerProgram, ATerminalEndedAtThePasswordPromptHasItsEchoBack) {
    struct TCase {
        const char* What;
        int Signal;
        std::string Typed;  // sent to the terminal instead of a signal from outside
    };
    const TCase cases[] = {
        {"Ctrl-C", SIGINT, "\x03"},
        {"Ctrl-\\", SIGQUIT, "\x1c"},
        {"SIGTERM", SIGTERM, ""},
        {"SIGHUP", SIGHUP, ""},
    };
    const std::string dir = MakeTempFolder("server-tty-signal");
    const std::string config = dir + "/server.ini";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // The test holds the terminal's own side open too, to read its settings afterwards as
        // the next program on it finds them.
        int master = -1, terminal = -1;
        ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(::tcgetattr(terminal, &before), 0);
        ASSERT_TRUE(before.c_lflag & ECHO);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(master);
            const rlimit noCore{0, 0};  // Ctrl-\ leaves no core file behind
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (::login_tty(terminal) != 0) ::_exit(126);
            ::execl(ServerProgram().c_str(), "chorvanta-server", "--config", config.c_str(),
                    "--set-password", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::string out;
        EXPECT_TRUE(ReadUntil(master, out, "New server password: ")) << out;
        if (c.Typed.empty())
            ::kill(pid, c.Signal);
        else
            ASSERT_EQ(::write(master, c.Typed.data(), c.Typed.size()),
                      static_cast<ssize_t>(c.Typed.size()));
        int status = -1;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal)
            << "status " << status << ": " << out;
        termios after{};
        ASSERT_EQ(::tcgetattr(terminal, &after), 0);
        EXPECT_TRUE(after.c_lflag & ECHO) << "echo left off";
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        ::close(terminal);
        ::close(master);
    }
}

}  // namespace
}  // namespace orvane::cli::test
