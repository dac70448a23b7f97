// chorvanta-server: the Chorvanta voice server.

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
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

// The terminal's settings from before the prompt, for the signal handler.
termios g_terminalBeforePrompt{};

// A signal at the prompt gives the terminal its echo back before it ends the program as it
// would have without the prompt (the handler is reset to the default, so the raise ends it
// once the handler returns).
void RestoreTerminalAndRaise(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminalBeforePrompt);
    // The shell's next prompt starts on a line of its own.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
    ::raise(signal);
}

// Turns the terminal's echo off while it lives, so a typed password is not shown. Whichever
// way the program leaves the prompt (the line read, end of input, an error, a signal) the
// terminal is left as it was found.
class TNoEcho {
  public:
    TNoEcho() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        // The handlers go in before echo goes off: no signal finds the echo off and no handler.
        g_terminalBeforePrompt = saved_;
        struct sigaction restore {};
        restore.sa_handler = RestoreTerminalAndRaise;
        restore.sa_flags = SA_RESETHAND;
        sigemptyset(&restore.sa_mask);
        for (const int s : PromptSignals) sigaddset(&restore.sa_mask, s);
        for (std::size_t i = 0; i < std::size(PromptSignals); ++i) {
            ::sigaction(PromptSignals[i], nullptr, &before_[i]);
            // A signal the caller ignores (nohup) stays ignored.
            if (before_[i].sa_handler != SIG_IGN) ::sigaction(PromptSignals[i], &restore, nullptr);
        }
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        handlers_ = true;
    }
    ~TNoEcho() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        if (handlers_)
            for (std::size_t i = 0; i < std::size(PromptSignals); ++i)
                ::sigaction(PromptSignals[i], &before_[i], nullptr);
    }
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

  private:
    termios saved_{};
    struct sigaction before_[std::size(PromptSignals)]{};
    bool active_ = false;
    bool handlers_ = false;
};

// One line of standard input: typed at a terminal with a prompt and without echo, otherwise
// read as it comes (a pipe, a file).
std::string ReadSecretLine(const char* prompt) {
    std::string line;
    if (::isatty(STDIN_FILENO)) {
        // Echo goes off before the prompt shows: nothing typed after it is ever shown.
        TNoEcho noEcho;
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        std::getline(std::cin, line);
    } else {
        std::getline(std::cin, line);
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
            std::string pw =
                ReadSecretLine(setAdmin ? "New admin password: " : "New server password: ");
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
