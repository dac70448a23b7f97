#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempDir.h"

namespace orvane::test {

// A private D-Bus session bus with a fake notification service on it
// (tests/fixtures/fake_notifications.py), whose lines tell each notification it got. Nothing of
// the machine's own session is used. The constructor raises when a part cannot start, so a test
// that needs it fails instead of passing without it.
class TNotifyBus {
  public:
    // kind: "server markup", "server plain" or "portal".
    explicit TNotifyBus(const std::string& kind = "server markup") {
        using namespace std::chrono_literals;
        folder_ = MakeTempFolder("notify");
        std::ofstream(folder_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
            << folder_ << "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
            << "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
               "</busconfig>\n";
        bus_ = std::make_unique<TProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + folder_ + "/bus.conf", "--nofork",
                                     "--print-address"},
            "", folder_ + "/bus.err");
        const auto address = bus_->ReadLine(10s);
        if (!address || address->empty())
            throw std::runtime_error(
                "the private D-Bus daemon did not start (is dbus-daemon "
                "installed?) " +
                ReadAll(folder_ + "/bus.err"));
        address_ = *address;
        std::vector<std::string> args{"DBUS_SESSION_BUS_ADDRESS=" + address_, "/usr/bin/python3",
                                      ORVANE_SOURCE_DIR "/tests/fixtures/fake_notifications.py"};
        for (std::size_t at = 0, next; at <= kind.size(); at = next + 1) {
            next = kind.find(' ', at);
            if (next == std::string::npos) next = kind.size();
            args.push_back(kind.substr(at, next - at));
        }
        service_ = std::make_unique<TProcess>("/usr/bin/env", args, "", folder_ + "/service.err");
        if (service_->ReadLine(20s) != "ready")
            throw std::runtime_error("the fake notification service did not start " +
                                     ReadAll(folder_ + "/service.err"));
    }
    ~TNotifyBus() {
        service_.reset();
        bus_.reset();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    TNotifyBus(const TNotifyBus&) = delete;
    TNotifyBus& operator=(const TNotifyBus&) = delete;

    const std::string& Address() const { return address_; }
    // The next notification the service got (a JSON line), or none within timeout.
    std::optional<std::string> Next(std::chrono::milliseconds timeout) {
        return service_->ReadLine(timeout);
    }

  private:
    std::string folder_;
    std::string address_;
    std::unique_ptr<TProcess> bus_;
    std::unique_ptr<TProcess> service_;
};

}  // namespace orvane::test
