#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "support/Until.h"

namespace orvane::test {

// A private PulseAudio daemon (scripts/pulse-server.sh) for this process: its microphone and
// speaker are FIFOs in a directory of its own, and this process's sound clients reach it, and
// nothing else, through the environment set here. Start raises when the daemon cannot start,
// so a test that needs it fails instead of passing without sound.
class TPulseServer {
  public:
    TPulseServer() {
        FILE* env = popen((Script() + " env " + dir_).c_str(), "r");
        if (!env) throw std::runtime_error("cannot run " + Script());
        char line[1024];
        while (fgets(line, sizeof line, env)) {
            std::string s(line);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            const auto eq = s.find('=');
            if (eq != std::string::npos) setenv(s.substr(0, eq).c_str(), s.c_str() + eq + 1, 1);
        }
        pclose(env);
        // A microphone writer whose daemon stopped gets EPIPE instead of ending the tests.
        ::signal(SIGPIPE, SIG_IGN);
        Start();
    }
    ~TPulseServer() { Stop(); }
    TPulseServer(const TPulseServer&) = delete;
    TPulseServer& operator=(const TPulseServer&) = delete;

    void Start() {
        if (std::system((Script() + " start " + dir_).c_str()) != 0)
            throw std::runtime_error("the private PulseAudio daemon did not start (" + dir_ + ")");
    }
    void Stop() { std::system((Script() + " stop " + dir_ + " >/dev/null 2>&1").c_str()); }
    // Stops the daemon's process where it is (SIGSTOP) or lets it go on: a sound server that is
    // there but does not answer.
    void Pause() { std::system(("kill -STOP $(cat '" + dir_ + "/pid')").c_str()); }
    void Resume() { std::system(("kill -CONT $(cat '" + dir_ + "/pid')").c_str()); }

    const std::string& Dir() const { return dir_; }
    std::string Mic() const { return dir_ + "/mic"; }
    std::string Speaker() const { return dir_ + "/speaker"; }

    // pactl's output for `args` (run by the shell), "" when it failed.
    static std::string Pactl(const std::string& args) {
        FILE* p = popen(("pactl " + args + " 2>/dev/null").c_str(), "r");
        if (!p) return {};
        std::string out;
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        return pclose(p) == 0 ? out : std::string();
    }
    // Adds a microphone (a source) or a speaker (a sink) of the server's own, a FIFO named
    // `name` in Dir() with `description` (no quotes in it); returns its module's number.
    int AddDevice(bool microphone, const std::string& name, const std::string& description) {
        const std::string kind = microphone ? "source" : "sink";
        const std::string out =
            Pactl("load-module module-pipe-" + kind + " " + kind + "_name=" + name +
                  " file=" + dir_ + "/" + name + " format=s16le rate=8000 channels=1" +
                  (microphone ? "" : " use_system_clock_for_timing=yes") + " \"" + kind +
                  "_properties=\\\"device.description='" + description + "'\\\"\"");
        if (out.empty()) throw std::runtime_error("cannot add the " + kind + " " + name);
        return std::stoi(out);
    }
    void RemoveDevice(int module) { Pactl("unload-module " + std::to_string(module)); }

  private:
    static std::string Script() {
        return std::string(ORVANE_SOURCE_DIR) + "/scripts/pulse-server.sh";
    }
    TTempDir folder_{"pulse"};  // removed after the daemon has stopped
    std::string dir_ = folder_.Path();
};

// Writes samples into the microphone FIFO at the pace of the clock, in 20 ms pieces, and notes
// when each piece went in. Successive writes keep one schedule, as one stream of audio.
class TMicWriter {
  public:
    explicit TMicWriter(const std::string& fifo) {
        fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the microphone FIFO " + fifo);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~TMicWriter() {
        if (fd_ >= 0) close(fd_);
    }
    // Returns the time each sample index (in steps of 160) was written.
    std::vector<std::chrono::steady_clock::time_point> Write(const std::vector<std::int16_t>& s) {
        std::vector<std::chrono::steady_clock::time_point> times;
        if (next_ == std::chrono::steady_clock::time_point{})
            next_ = std::chrono::steady_clock::now();
        auto& next = next_;
        for (std::size_t i = 0; i < s.size(); i += 160) {
            std::this_thread::sleep_until(next);
            const std::size_t n = std::min<std::size_t>(160, s.size() - i);
            const char* p = reinterpret_cast<const char*>(s.data() + i);
            std::size_t left = n * 2;
            while (left > 0) {
                const ssize_t w = ::write(fd_, p, left);
                if (w <= 0) return times;
                p += w;
                left -= static_cast<std::size_t>(w);
            }
            times.push_back(std::chrono::steady_clock::now());
            next += std::chrono::milliseconds(20);
        }
        return times;
    }

  private:
    int fd_ = -1;
    std::chrono::steady_clock::time_point next_{};
};

// Drains the speaker FIFO on a thread of its own and keeps every sample with the time it came
// out.
class TSpeakerReader {
  public:
    explicit TSpeakerReader(const std::string& fifo) {
        fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the speaker FIFO " + fifo);
        thread_ = std::thread([this] { Run(); });
    }
    ~TSpeakerReader() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    std::vector<std::int16_t> Samples() {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    // When sample `index` came out of the FIFO.
    std::chrono::steady_clock::time_point TimeOf(std::size_t index) {
        std::lock_guard lock(mutex_);
        for (const auto& [end, t] : reads_)
            if (index < end) return t;
        return {};
    }

  private:
    void Run() {
        std::vector<char> buffer(65536);
        std::vector<char> carry;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0) continue;
            const auto now = std::chrono::steady_clock::now();
            carry.insert(carry.end(), buffer.begin(), buffer.begin() + n);
            std::lock_guard lock(mutex_);
            const std::size_t count = carry.size() / 2;
            const std::size_t old = samples_.size();
            samples_.resize(old + count);
            std::memcpy(samples_.data() + old, carry.data(), count * 2);
            carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(count * 2));
            reads_.emplace_back(samples_.size(), now);
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::time_point>> reads_;
    std::thread thread_;
};

// The owner's side of the notifier: the owner's thread waits here and then pumps.
class TOwnerLoop {
  public:
    std::function<void()> Notifier() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++notices_;
            cv_.notify_all();
        };
    }
    // Waits up to `limit` for a notice; true when one came.
    bool Wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        const bool got = cv_.wait_for(lock, limit, [&] { return notices_ > taken_; });
        taken_ = notices_;
        return got;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t notices_ = 0;
    std::uint64_t taken_ = 0;
};

}  // namespace orvane::test
