// chorvanta-server: the Chorvanta voice server.

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "server/Passwords.h"
#include "server/RoomStore.h"
#include "server/Server.h"
#include "server/ServerConfig.h"
#include "util/AtomicFile.h"

using namespace orvane::server;

namespace {

TServer* g_server = nullptr;

void OnSignal(int) {
    if (g_server) g_server->Stop();
}

// The signals that end the program at the prompt: Ctrl-C, Ctrl-\, a stop request and the
// terminal's hang-up.
constexpr int PromptSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Turns the terminal's echo off while it lives, so a typed password is not shown, and takes
// the prompt's signals itself: they are blocked and read from a descriptor beside the
// terminal, so none can end the program with the echo off. Whichever way the program leaves
// the prompt (the line read, end of input, an error, a signal) the terminal is left as it was
// found; a signal then ends the program as it would have without the prompt.
class TNoEcho {
  public:
    TNoEcho() {
        sigemptyset(&signals_);
        for (const int s : PromptSignals) {
            struct sigaction now {};
            ::sigaction(s, nullptr, &now);
            // A signal the caller ignores (nohup) stays ignored.
            if (now.sa_handler != SIG_IGN) sigaddset(&signals_, s);
        }
        ::pthread_sigmask(SIG_BLOCK, &signals_, &maskBefore_);
        signalFd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC);
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~TNoEcho() {
        Restore();
        if (signalFd_ >= 0) ::close(signalFd_);
        ::pthread_sigmask(SIG_SETMASK, &maskBefore_, nullptr);
    }
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

    // The next byte typed; nothing at end of input or on an error. A signal that comes first
    // gives the terminal back and ends the program by that signal.
    std::optional<char> ReadByte() {
        for (;;) {
            pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalFd_, POLLIN, 0}};
            const int ready = ::poll(fds, signalFd_ >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (signalFd_ >= 0 && (fds[1].revents & POLLIN)) {
                signalfd_siginfo info{};
                if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    EndBy(static_cast<int>(info.ssi_signo));
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char c = 0;
                const ssize_t n = ::read(STDIN_FILENO, &c, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::nullopt;
                return c;
            }
        }
    }

  private:
    void Restore() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        active_ = false;
    }
    [[noreturn]] void EndBy(int signal) {
        Restore();
        // The shell's next prompt starts on a line of its own.
        std::fputs("\n", stderr);
        std::fflush(stderr);
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);  // not reached: the default action of these signals ends
    }

    termios saved_{};
    sigset_t signals_{};
    sigset_t maskBefore_{};
    int signalFd_ = -1;
    bool active_ = false;
};

// One line of standard input: typed at a terminal with a prompt and without echo, otherwise
// read as it comes (a pipe, a file). Nothing when no line came at all (end of input, a read
// error): that is no answer, not an empty password.
std::optional<std::string> ReadSecretLine(const char* prompt) {
    std::string line;
    if (::isatty(STDIN_FILENO)) {
        // Echo goes off before the prompt shows: nothing typed after it is ever shown.
        TNoEcho noEcho;
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        for (;;) {
            const std::optional<char> c = noEcho.ReadByte();
            if (!c) {
                if (line.empty()) return std::nullopt;
                break;
            }
            if (*c == '\n') break;
            line.push_back(*c);
        }
    } else if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string configPath = "chorvanta-server.ini";
    std::string stateDir;
    std::string portText;
    bool setPassword = false, setAdmin = false, quiet = false, help = false;
    CLI::App app;
    app.set_help_flag();  // our own usage text, below
    app.allow_extras();
    app.add_flag("--help,-h", help);
    app.add_option("--config", configPath);
    app.add_option("--state-dir", stateDir);
    app.add_option("--port", portText);
    app.add_flag("--set-password", setPassword);
    app.add_flag("--set-admin-password", setAdmin);
    app.add_flag("--quiet", quiet);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 names the option first ("--port: 1 required TEXT missing").
        const std::string what = e.what();
        std::fprintf(stderr, "%s needs a value\n", what.substr(0, what.find(':')).c_str());
        return 2;
    }
    if (help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (!app.remaining().empty()) {
        std::string name = app.remaining().front();
        if (name.rfind("--", 0) == 0) name = name.substr(0, name.find('='));
        std::fprintf(stderr, "unknown option %s (see --help)\n", name.c_str());
        return 2;
    }
    long port = -1;
    if (app.count("--port")) {
        char* end = nullptr;
        port = std::strtol(portText.c_str(), &end, 10);
        if (portText.empty() || *end || port < 0 || port > 65534) {
            std::fprintf(stderr, "bad port %s\n", portText.c_str());
            return 2;
        }
    }
    // With a state folder the settings file is read-only to the server (a package's
    // configuration file); the hashes and the rooms live in the folder.
    const bool separateState = !stateDir.empty();
    if (!separateState) stateDir = orvane::util::DirectoryOf(configPath);
    const std::string passwordsPath = separateState ? stateDir + "/passwords.ini" : "";
    const std::string generatedPath = stateDir + "/admin-password";

    TServerConfig config;
    bool existed = false;
    try {
        if (!(separateState && (setPassword || setAdmin))) {
            existed = config.Load(configPath);
            if (!existed && separateState)
                throw std::runtime_error("settings file " + configPath + " not found");
        }
        if (separateState) LoadPasswordHashes(passwordsPath, config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chorvanta-server: %s\n", e.what());
        return 2;
    }
    // Stores the hashes where this run keeps them.
    auto saveHashes = [&] {
        if (separateState)
            SavePasswordHashes(passwordsPath, config);
        else
            config.Save(configPath);
    };
    try {
        if (setPassword || setAdmin) {
            const std::optional<std::string> answer =
                ReadSecretLine(setAdmin ? "New admin password: " : "New server password: ");
            if (!answer) {
                std::fprintf(stderr, "no password was given (end of input): nothing changed\n");
                return 2;
            }
            std::string pw = *answer;
            if (setAdmin && pw.empty()) {
                std::fprintf(stderr, "the admin password cannot be empty\n");
                return 2;
            }
            if (pw.size() > 30)
                std::fprintf(
                    stderr,
                    "note: clients send at most 30 characters; the password is cut to 30\n");
            pw = pw.substr(0, 30);
            std::string hash = pw.empty() ? "" : HashPassword(pw);
            (setAdmin ? config.AdminPasswordHash : config.PasswordHash) = hash;
            saveHashes();
            // A generated password left unread is void now.
            if (setAdmin) ::unlink(generatedPath.c_str());
            std::printf("%s password %s in %s\n", setAdmin ? "admin" : "server",
                        pw.empty() ? "cleared" : "stored",
                        separateState ? passwordsPath.c_str() : configPath.c_str());
            return 0;
        }
        if (config.AdminPasswordHash.empty()) {
            // The password goes to a file only the server's user can read, never to the log,
            // which others (the adm group, a log collector) may read.
            std::string pw = RandomPassword(16);
            orvane::util::WriteFileAtomically(generatedPath, pw + "\n",
                                              {.Mode = 0600, .GiveToFolderOwner = true});
            config.AdminPasswordHash = HashPassword(pw);
            saveHashes();
            std::printf(
                "No admin password was set: a generated one is in %s (readable only by this "
                "user). Read it and delete the file, or set your own with "
                "--set-admin-password.\n",
                generatedPath.c_str());
            std::fflush(stdout);
        } else if (!existed && !separateState) {
            config.Save(configPath);
        }
        std::string roomsPath = config.RoomsFile;
        if (!roomsPath.empty() && roomsPath[0] != '/') roomsPath = stateDir + "/" + roomsPath;
        std::vector<TRoomEntry> rooms;
        LoadRoomsFile(roomsPath, rooms);
        if (port >= 0) config.Port = static_cast<std::uint16_t>(port);

        TServer::TOptions options;
        options.ConfigPath = configPath;
        options.PasswordsPath = passwordsPath;
        options.RoomsPath = roomsPath;
        options.Quiet = quiet;
        TServer server(config, rooms, options);
        server.Bind();
        std::printf("chorvanta-server listening on TCP port %u, UDP port %u\n", server.TcpPort(),
                    server.TcpPort() + 1u);
        std::fflush(stdout);
        g_server = &server;
        std::signal(SIGINT, OnSignal);
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGPIPE, SIG_IGN);
        server.Run();
        g_server = nullptr;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chorvanta-server: %s\n", e.what());
        return 1;
    }
}
