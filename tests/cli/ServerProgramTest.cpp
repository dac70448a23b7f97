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
#include <filesystem>
#include <string>
#include <thread>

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

// Standard input that ends before a line (Ctrl-D, a closed pipe) is no answer: the password that
// was set stays, rather than being replaced by an empty one.
TEST(ServerProgram, EndOfInputAtThePasswordChangesNothing) {
    const std::string dir = MakeTempFolder("server-eof");
    const std::string config = dir + "/server.ini";
    orvane::server::TServerConfig settings;
    settings.PasswordHash = orvane::server::HashPassword("kept");
    settings.Save(config);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!std::freopen("/dev/null", "r", stdin)) ::_exit(126);
        if (!std::freopen((dir + "/err.txt").c_str(), "w", stderr)) ::_exit(126);
        ::execl(ServerProgram().c_str(), "chorvanta-server", "--config", config.c_str(),
                "--set-password", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
    orvane::server::TServerConfig stored;
    ASSERT_TRUE(stored.Load(config));
    EXPECT_TRUE(orvane::server::VerifyPassword(stored.PasswordHash, "kept"));
}

// Starts the server in a folder of its own (the working folder) with its output in a file.
pid_t StartIn(const std::string& dir, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(dir.c_str()) != 0 || !std::freopen("out.txt", "w", stdout)) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>("chorvanta-server")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(ServerProgram().c_str(), argv.data());
    ::_exit(127);
}

int WaitStatus(pid_t pid) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// --help tells an operator the default port and which files a start without --config writes
// into the working folder; a start there writes exactly those.
TEST(ServerProgram, HelpGivesTheDefaultPortAndTheFilesWrittenToTheWorkingFolder) {
    const std::string dir = MakeTempFolder("server-help");
    ASSERT_EQ(WaitStatus(StartIn(dir, {"--help"})), 0);
    const std::string help = ReadFile(dir + "/out.txt");
    EXPECT_NE(help.find("8765 when it has none"), std::string::npos) << help;
    EXPECT_NE(help.find("writes into the working folder"), std::string::npos) << help;
    const char* const written[] = {"chorvanta-server.ini", "admin-password", "rooms.txt"};
    for (const char* name : written) EXPECT_NE(help.find(name), std::string::npos) << name;

    const pid_t server = StartIn(dir, {"--port", "0", "--quiet"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(dir + "/out.txt").find("listening") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(server, SIGTERM);
    EXPECT_EQ(WaitStatus(server), 0) << ReadFile(dir + "/out.txt");
    for (const char* name : written)
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name << " not written";
}

}  // namespace
}  // namespace orvane::cli::test
