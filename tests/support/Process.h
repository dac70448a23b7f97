#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// A child program with its standard input on a pipe and its standard output on a pipe (read
// with ReadLine) or in a file; standard error goes to a file or is inherited. A program name
// without a slash is looked up in PATH. The child is killed when the object goes.
class TProcess {
  public:
    // outputFile empty: standard output is read through ReadLine; errorFile empty: inherited.
    TProcess(const std::string& program, const std::vector<std::string>& args,
             const std::string& outputFile = "", const std::string& errorFile = "");
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    // False when the child no longer reads its input.
    bool WriteLine(const std::string& line);
    void CloseInput();
    // The next line of standard output, or nothing when the time is up or the output ended.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    void Signal(int sig);
    // The exit status (128 + n for signal n), or nothing when the time is up.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

// Runs a program (argv[0], looked up in PATH) to its end with the test's own output; its exit
// status, or -1 when it could not run or took longer than timeout (it is then killed).
int RunProgram(const std::vector<std::string>& argv,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace orvane::test
