#pragma once

#include <sys/types.h>

#include <string>

namespace orvane::test {

// A private Xvfb on a display number it picks itself (-displayfd), so parallel runs never
// collide. Stopped with SIGTERM (then SIGKILL) when the object goes.
class TXvfb {
  public:
    explicit TXvfb(const std::string& screen = "640x480x24");
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;
    // ":N", or empty when the server did not start.
    const std::string& Display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace orvane::test
