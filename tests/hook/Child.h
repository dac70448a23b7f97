#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::hook::test {

// A child program whose standard output is read line by line; killed when dropped.
class TChild {
  public:
    explicit TChild(const std::vector<std::string>& argv);
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    void Kill(int signal);
    // Exit status (128 + signal when killed), or nothing when it did not end in time.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// A private Xvfb on a display number it picks itself, so parallel runs never collide.
class TXvfb {
  public:
    TXvfb();
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    // ":N", or empty when the server did not start.
    const std::string& Display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs a program to its end; its exit status, or -1 when it could not run or took too long.
int RunProgram(const std::vector<std::string>& argv,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A channel path in a private folder of this test process (0700, removed at exit), so that
// parallel runs and the user's own client never meet.
std::string TestChannel(const std::string& tag);

std::string ProbeProgram();
std::string TapwickLibrary();

}  // namespace orvane::hook::test
