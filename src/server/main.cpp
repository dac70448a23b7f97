// chorvanta-server: the Chorvanta voice server.

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "server/Passwords.h"
#include "server/RoomStore.h"
#include "server/Server.h"
#include "server/ServerConfig.h"

using namespace orvane::server;

namespace {

TServer* g_server = nullptr;

void OnSignal(int) {
    if (g_server) g_server->Stop();
}

void Usage() {
    std::puts(
        "usage: chorvanta-server [--config FILE] [--port PORT] [--quiet]\n"
        "       chorvanta-server [--config FILE] --set-password | --set-admin-password\n"
        "\n"
        "  --config FILE          settings file (default chorvanta-server.ini), created with\n"
        "                         defaults when missing\n"
        "  --port PORT            TCP port for this run (UDP uses PORT + 1)\n"
        "  --set-password         read a new server password from stdin (empty: no password),\n"
        "                         store its hash and exit\n"
        "  --set-admin-password   read a new admin password from stdin, store its hash and exit\n"
        "  --quiet                no log lines\n"
        "\n"
        "On the first start without an admin password a random one is generated and printed\n"
        "once; only its hash is stored.");
}

std::string ReadSecretLine() {
    std::string line;
    std::getline(std::cin, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string configPath = "chorvanta-server.ini";
    std::string portText;
    bool setPassword = false, setAdmin = false, quiet = false, help = false;
    CLI::App app;
    app.set_help_flag();  // our own usage text, below
    app.allow_extras();
    app.add_flag("--help,-h", help);
    app.add_option("--config", configPath);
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
        Usage();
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
    try {
        TServerConfig config;
        bool existed = config.Load(configPath);
        if (setPassword || setAdmin) {
            std::string pw = ReadSecretLine();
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
            config.Save(configPath);
            std::printf("%s password %s in %s\n", setAdmin ? "admin" : "server",
                        pw.empty() ? "cleared" : "stored", configPath.c_str());
            return 0;
        }
        if (config.AdminPasswordHash.empty()) {
            std::string pw = RandomPassword(16);
            config.AdminPasswordHash = HashPassword(pw);
            config.Save(configPath);
            std::printf("Generated admin password (shown only now): %s\n", pw.c_str());
            std::fflush(stdout);
        } else if (!existed) {
            config.Save(configPath);
        }
        std::string roomsPath = config.RoomsFile;
        if (!roomsPath.empty() && roomsPath[0] != '/')
            roomsPath = DirectoryOf(configPath) + "/" + roomsPath;
        std::vector<TRoomEntry> rooms;
        LoadRoomsFile(roomsPath, rooms);
        if (port >= 0) config.Port = static_cast<std::uint16_t>(port);

        TServer::TOptions options;
        options.ConfigPath = configPath;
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
