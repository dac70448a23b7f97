#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

namespace orvane::cli::test {

using namespace std::chrono_literals;

using orvane::test::MakeTempFolder;
using orvane::test::TProcess;
// The whole of a file, "" when it cannot be read.
inline std::string ReadFile(const std::string& path) { return orvane::test::ReadAll(path); }

// An orvane-cli child: every output line is JSON and kept, so a test can wait for an event
// and look back at everything that came before.
class TCliProcess {
  public:
    explicit TCliProcess(const std::vector<std::string>& args);

    void Send(const std::string& line) {
        if (!process_.WriteLine(line)) ADD_FAILURE() << "cannot write to the child: " << line;
    }
    // Waits for the first line (after those already matched) for which match is true.
    // Fails the test (and returns null) when it does not come in time.
    nlohmann::json WaitFor(const std::function<bool(const nlohmann::json&)>& match,
                           std::chrono::milliseconds timeout = 30s);
    nlohmann::json WaitForEvent(const std::string& event, std::chrono::milliseconds timeout = 30s) {
        return WaitFor([&](const nlohmann::json& j) { return j.value("event", "") == event; },
                       timeout);
    }
    // Reads to the end of the output and waits for the exit status (-1 when it did not end).
    int Finish(std::chrono::milliseconds timeout = 40s);
    const std::vector<nlohmann::json>& Lines() const { return lines_; }
    std::vector<nlohmann::json> Events(const std::string& event) const;
    TProcess& Process() { return process_; }
    int OwnPlayer() const { return ownPlayer_; }
    std::string ErrorText() const;

  private:
    bool ReadOne(std::chrono::steady_clock::time_point deadline);

    std::string errorFile_;
    TProcess process_;
    std::vector<nlohmann::json> lines_;
    std::size_t matched_ = 0;
    int ownPlayer_ = 0;
};

// A chorvanta-server child on free ports with its own settings in a temporary folder.
class TServerProcess {
  public:
    struct TSettings {
        int MaxPlayers = 16;
        int MaxRooms = 8;
        std::string AdminPassword = "adminpw";
        std::string Password;  // empty: open server
    };
    explicit TServerProcess(const TSettings& settings);
    TServerProcess() : TServerProcess(TSettings{}) {}
    ~TServerProcess();

    void Start();  // (again) on the same settings and rooms file
    void Stop();   // SIGTERM, and wait
    int Port() const { return port_; }
    std::string Log() const;
    const std::string& Folder() const { return folder_; }

    // Arguments for an orvane-cli that connects here.
    std::vector<std::string> ClientArgs(const std::string& name,
                                        std::vector<std::string> extra = {}) const;

  private:
    std::string folder_;
    std::string config_;
    std::unique_ptr<TProcess> process_;
    int port_ = 0;
};

std::string CliProgram();
std::string ServerProgram();

}  // namespace orvane::cli::test
