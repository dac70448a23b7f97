#include "cli/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::cli::test {
namespace {

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void RequireExecutable(const std::string& path) {
    if (::access(path.c_str(), X_OK) != 0)
        throw std::runtime_error("missing program " + path + " (build it first)");
}

}  // namespace

std::string CliProgram() { return std::string(ORVANE_BINARY_DIR) + "/src/orvane-cli"; }
std::string ServerProgram() { return std::string(ORVANE_BINARY_DIR) + "/src/chorvanta-server"; }

std::string MakeTempFolder(const std::string& tag) {
    std::string pattern = ::testing::TempDir() + "/orvane_" + tag + "_XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// --- TProcess ---

TProcess::TProcess(const std::string& program, const std::vector<std::string>& args,
                   const std::string& outputFile, const std::string& errorFile) {
    RequireExecutable(program);
    int inPipe[2], outPipe[2] = {-1, -1};
    if (::pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (outputFile.empty() && ::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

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
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
}

TProcess::~TProcess() {
    if (!Wait(0ms)) {
        ::kill(pid_, SIGKILL);
        Wait(10s);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

void TProcess::WriteLine(const std::string& line) {
    const std::string data = line + "\n";
    if (in_ < 0 || ::write(in_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        ADD_FAILURE() << "cannot write to the child: " << line;
}

void TProcess::CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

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
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got <= 0) {
            ::close(out_);
            out_ = -1;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

void TProcess::Signal(int sig) {
    if (!status_) ::kill(pid_, sig);
}

std::optional<int> TProcess::Wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ < 0) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);  // polling a child's end; no condition to wait on
    }
}

// --- TCliProcess ---

TCliProcess::TCliProcess(const std::vector<std::string>& args)
    : errorFile_(MakeTempFolder("clierr") + "/stderr"),
      process_(CliProgram(), args, "", errorFile_) {}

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

int TCliProcess::Finish(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (ReadOne(deadline)) {
    }
    auto status = process_.Wait(std::chrono::milliseconds(Remaining(deadline)));
    return status ? *status : -1;
}

std::vector<nlohmann::json> TCliProcess::Events(const std::string& event) const {
    std::vector<nlohmann::json> out;
    for (const auto& j : lines_)
        if (j.value("event", "") == event) out.push_back(j);
    return out;
}

std::string TCliProcess::ErrorText() const { return ReadFile(errorFile_); }

// --- TServerProcess ---

TServerProcess::TServerProcess(const TSettings& s) : folder_(MakeTempFolder("server")) {
    config_ = folder_ + "/server.ini";
    std::ofstream(config_) << "[Server]\nName=Test Server\nMaxPlayers=" << s.MaxPlayers
                           << "\nMaxRooms=" << s.MaxRooms << "\nRoomsFile=rooms.txt\n";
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
    if (!s.Password.empty()) setPassword("--set-password", s.Password);
    Start();
}

TServerProcess::~TServerProcess() { Stop(); }

void TServerProcess::Start() {
    // The first run picks a free pair of ports; a restart takes the same ones again.
    const std::string log = folder_ + "/server.log";
    process_ = std::make_unique<TProcess>(
        ServerProgram(),
        std::vector<std::string>{"--config", config_, "--port", std::to_string(port_)}, log,
        folder_ + "/server.err");
    const std::string listening = "listening on TCP port ";
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
        const std::string text = ReadFile(log);
        if (auto at = text.find(listening);
            at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port_ = std::stoi(text.substr(at + listening.size()));
            return;
        }
        if (process_->Wait(0ms)) break;
        std::this_thread::sleep_for(20ms);  // the server writes its port to a file we poll
    }
    throw std::runtime_error("the server did not start:\n" + Log());
}

void TServerProcess::Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(20s);
    process_.reset();
}

std::string TServerProcess::Log() const {
    return ReadFile(folder_ + "/server.log") + ReadFile(folder_ + "/server.err");
}

std::vector<std::string> TServerProcess::ClientArgs(const std::string& name,
                                                    std::vector<std::string> extra) const {
    std::vector<std::string> args = {"--server", "127.0.0.1", "--port", std::to_string(port_),
                                     "--name",   name};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace orvane::cli::test
