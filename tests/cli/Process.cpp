/*
 * Runs the orvane-cli and chorvanta-server programs as child processes for end-to-end tests.
 * TCliProcess reads the client's standard output one line at a time, parses each line as JSON and
 * keeps every line. WaitFor scans the kept lines from a shared cursor and reads more output only
 * when the kept lines run out, all within one deadline. TServerProcess writes a config into a
 * temporary folder and sets its passwords through separate server runs that read them on standard
 * input. It then starts the server and learns the real port from the server's log; Stop and the
 * destructor end it with SIGTERM.
 */
#include "cli/Process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/Until.h"

namespace orvane::cli::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps a deadline that has already passed to zero, so callers never pass a negative wait; a
// deadline 5 ms in the past gives -5, which becomes 0.
int Remaining(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// Both paths are built from the ORVANE_BINARY_DIR macro, which must be defined when this file is
// compiled.
std::string CliProgram() { return std::string(ORVANE_BINARY_DIR) + "/src/orvane-cli"; }
std::string ServerProgram() { return std::string(ORVANE_BINARY_DIR) + "/src/chorvanta-server"; }

// --- TCliProcess ---

TCliProcess::TCliProcess(const std::vector<std::string>& args)
    : errorFile_(MakeTempFolder("clierr") + "/stderr"),
      process_(CliProgram(), args, "", errorFile_) {}

// Returns false when ReadLine gives no line in the time left. A line that is not JSON fails the
// test but is still kept as a placeholder event, so the output dump in WaitFor shows it. Each
// "snapshot" line overwrites ownPlayer_ with its "player" field.
bool TCliProcess::ReadOne(Clock::time_point deadline) {
    auto line = process_.ReadLine(std::chrono::milliseconds(Remaining(deadline)));
    if (!line) return false;
    nlohmann::json j = nlohmann::json::parse(*line, nullptr, false);
    if (j.is_discarded()) {
        ADD_FAILURE() << "not a JSON line: " << *line;
        j = nlohmann::json{{"event", "<not json>"}, {"line", *line}};
    }
    if (j.value("event", "") == "snapshot") ownPlayer_ = j["player"].get<int>();
    lines_.push_back(std::move(j));
    return true;
}

// matched_ persists across calls, so a line can satisfy at most one WaitFor. Lines passed over
// while looking for a match are not offered to later calls either. On timeout the test fails and a
// null JSON is returned.
nlohmann::json TCliProcess::WaitFor(const std::function<bool(const nlohmann::json&)>& match,
                                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        while (matched_ < lines_.size()) {
            const nlohmann::json& j = lines_[matched_++];
            if (match(j)) return j;
        }
        if (!ReadOne(deadline)) {
            std::ostringstream seen;
            for (const auto& j : lines_) seen << "  " << j.dump() << '\n';
            ADD_FAILURE() << "expected line did not come; output so far:\n"
                          << seen.str() << "stderr:\n"
                          << ErrorText();
            return nullptr;
        }
    }
}

// Drains output until ReadLine fails, then waits for the exit status with whatever is left of the
// same deadline.
int TCliProcess::Finish(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (ReadOne(deadline)) {
    }
    auto status = process_.Wait(std::chrono::milliseconds(Remaining(deadline)));
    return status ? *status : -1;
}

// Scans every kept line, whether or not WaitFor has already passed over it.
std::vector<nlohmann::json> TCliProcess::Events(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (const auto& j : lines_)
        if (j.value("event", "") == event) out.push_back(j);
    return out;
}

// The child's standard error goes to a file in its own temporary folder, and this reads that whole
// file.
std::string TCliProcess::ErrorText() const { return ReadFile(errorFile_); }

// --- TServerProcess ---

TServerProcess::TServerProcess(const TSettings& s) : folder_(MakeTempFolder("server")) {
    // The config must exist before any server run, because the password runs below read it too.
    config_ = folder_ + "/server.ini";
    std::ofstream(config_) << "[Server]\nName=Test Server\nMaxPlayers=" << s.MaxPlayers
                           << "\nMaxRooms=" << s.MaxRooms << "\nRoomsFile=rooms.txt\n";
    // Each password is set by a separate server run: the password is written as one line on its
    // input, and the input is then closed. A missing status compares unequal to 0 as well, so a
    // run that does not end within 60 s also throws, with that run's standard error.
    auto setPassword = [&](const char* option, const std::string& pw) {
        TProcess p(ServerProgram(), {"--config", config_, option}, folder_ + "/set.log",
                   folder_ + "/set.err");
        p.WriteLine(pw);
        p.CloseInput();
        auto status = p.Wait(60s);
        if (status != 0)
            throw std::runtime_error(std::string(option) +
                                     " failed: " + ReadFile(folder_ + "/set.err"));
    };
    setPassword("--set-admin-password", s.AdminPassword);
    // The admin password is always set, while the user password is set only when it is non-empty.
    if (!s.Password.empty()) setPassword("--set-password", s.Password);
    Start();
}

TServerProcess::~TServerProcess() { Stop(); }

void TServerProcess::Start() {
    // The first run picks a free pair of ports; a restart takes the same ones again.
    const std::string log = folder_ + "/server.log";
    // port_ is 0 on the first run, so "--port 0" is passed. After the log is read it holds the
    // real port, which a restart passes again.
    process_ = std::make_unique<TProcess>(
        ServerProgram(),
        std::vector<std::string>{"--config", config_, "--port", std::to_string(port_)}, log,
        folder_ + "/server.err");
    const std::string listening = "listening on TCP port ";
    bool listens = false;
    // The server writes its port to its log, which is polled until it does or the server ends.
    orvane::test::Until(
        [&] {
            const std::string text = ReadFile(log);
            // A newline after the marker is required so a half-written number is not read. For
            // example, "listening on TCP port 41" could still be growing into 41234. std::stoi
            // takes only the leading digits.
            if (auto at = text.find(listening);
                at != std::string::npos && text.find('\n', at) != std::string::npos) {
                port_ = std::stoi(text.substr(at + listening.size()));
                listens = true;
            }
            // Polling ends once the port is found or once a zero-length Wait shows the server has
            // exited. Until allows 30 s for this, sleeping 20 ms between checks.
            return listens || process_->Wait(0ms).has_value();
        },
        30s, [] { std::this_thread::sleep_for(20ms); });
    if (listens) return;
    // Reached when the server exited early or the 30 s ran out. The message carries the server log
    // followed by its standard error.
    throw std::runtime_error("the server did not start:\n" + Log());
}

void TServerProcess::Stop() {
    // Does nothing when no server is running, so the destructor may follow an explicit Stop. The
    // Wait result is ignored, and the process handle is reset either way.
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(20s);
    process_.reset();
}

std::string TServerProcess::Log() const {
    return ReadFile(folder_ + "/server.log") + ReadFile(folder_ + "/server.err");
}

// The extra arguments come after the defaults. Because the parser keeps the last value of a
// repeated option, extra arguments can override the port or name given here.
std::vector<std::string> TServerProcess::ClientArgs(const std::string& name,
                                                    std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--server", "127.0.0.1", "--port", std::to_string(port_),
                                     "--name",   name};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace orvane::cli::test
