#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/Process.h"

namespace orvane::test {

// A private D-Bus session bus with the desktop portal on it: the real xdg-desktop-portal
// frontend, finding our GlobalShortcuts backend (tests/portal/shortcuts_backend.py) through a
// portal file of its own. Nothing of the machine's own session is used. The constructor raises
// when a part cannot start, so a test that needs the portal fails instead of passing without it.
using namespace std::chrono_literals;

class TPortalBus {
  public:
    static constexpr const char* Backend = "org.freedesktop.impl.portal.desktop.orvanetest";
    static constexpr const char* Frontend = "org.freedesktop.portal.Desktop";

    // withBackend false: a portal without GlobalShortcuts (no backend offers it).
    explicit TPortalBus(bool withBackend = true) {
        folder_ = cli::test::MakeTempFolder("portal");
        std::system(("mkdir -p '" + folder_ + "/portals' '" + folder_ + "/services'").c_str());
        std::ofstream(folder_ + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
            << folder_ << "/bus</listen>\n  <auth>EXTERNAL</auth>\n  <servicedir>" << folder_
            << "/services</servicedir>\n  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
               "</busconfig>\n";
        if (withBackend)
            std::ofstream(folder_ + "/portals/orvanetest.portal")
                << "[portal]\nDBusName=" << Backend
                << "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=orvanetest\n";
        bus_ = std::make_unique<cli::test::TProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + folder_ + "/bus.conf", "--nofork",
                                     "--print-address"},
            "", folder_ + "/bus.err");
        const auto address = bus_->ReadLine(10s);
        if (!address || address->empty())
            throw std::runtime_error(
                "the private D-Bus daemon did not start (is dbus-daemon "
                "installed?) " +
                cli::test::ReadFile(folder_ + "/bus.err"));
        address_ = *address;
        if (withBackend) StartBackend();
        StartFrontend();
    }
    ~TPortalBus() {
        frontend_.reset();
        backend_.reset();
        bus_.reset();
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    TPortalBus(const TPortalBus&) = delete;
    TPortalBus& operator=(const TPortalBus&) = delete;

    const std::string& Address() const { return address_; }
    const std::string& Folder() const { return folder_; }
    // Environment assignments a program needs to use this bus and its portal.
    std::vector<std::string> Environment() const {
        return {"DBUS_SESSION_BUS_ADDRESS=" + address_,
                "XDG_DESKTOP_PORTAL_DIR=" + folder_ + "/portals", "XDG_CURRENT_DESKTOP=orvanetest"};
    }

    void StartFrontend() {
        std::vector<std::string> args = Environment();
        args.push_back("/usr/libexec/xdg-desktop-portal");
        frontend_ = std::make_unique<cli::test::TProcess>(
            "/usr/bin/env", args, folder_ + "/frontend.out", folder_ + "/frontend.err");
        if (!WaitForName(Frontend))
            throw std::runtime_error(
                "xdg-desktop-portal did not come up on the private bus (is it installed?) " +
                cli::test::ReadFile(folder_ + "/frontend.err"));
    }
    void StopFrontend() {
        frontend_->Signal(SIGTERM);
        frontend_->Wait(10s);
        frontend_.reset();
        WaitForName(Frontend, false);
    }

    // Sends SIGTERM to the frontend and waits for it to end, not for its name to go: a program
    // waiting in the name's queue takes it over.
    void EndFrontend() {
        frontend_->Signal(SIGTERM);
        frontend_->Wait(10s);
        frontend_.reset();
    }

    // Calls a method of the backend's test interface (org.orvane.test.Shortcuts) and returns
    // dbus-send's printed reply; raises when the call fails.
    std::string Control(const std::string& method, const std::string& argument = "") const {
        return Call(Backend, "org.orvane.test.Shortcuts." + method, argument);
    }

    // The object path of the backend's first open session (the program's own session handle);
    // empty when none is open.
    std::string FirstSessionPath() const {
        const std::string reply = Control("SessionPaths");
        const std::string mark = "object path \"";
        const auto start = reply.find(mark);
        if (start == std::string::npos) return {};
        const auto from = start + mark.size();
        return reply.substr(from, reply.find('"', from) - from);
    }

    // The same for a method at /org/orvane/test of another test program on the bus.
    std::string Call(const std::string& destination, const std::string& method,
                     const std::string& argument = "") const {
        std::string command = "dbus-send --bus='" + address_ +
                              "' --print-reply --dest=" + destination + " /org/orvane/test " +
                              method;
        if (!argument.empty()) command += " " + argument;
        std::string out;
        if (Run(command + " 2>&1", out) != 0)
            throw std::runtime_error(destination + " did not answer " + method + ": " + out);
        return out;
    }

    // Whether a name has an owner on the bus, waited for up to 10 s.
    bool WaitForName(const std::string& name, bool present = true) const {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            std::string out;
            Run("dbus-send --bus='" + address_ +
                    "' --print-reply --dest=org.freedesktop.DBus / "
                    "org.freedesktop.DBus.NameHasOwner string:" +
                    name + " 2>&1",
                out);
            if ((out.find("boolean true") != std::string::npos) == present) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

  private:
    void StartBackend() {
        backend_ = std::make_unique<cli::test::TProcess>(
            "/usr/bin/env",
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_, "/usr/bin/python3",
                                     ORVANE_SOURCE_DIR "/tests/portal/shortcuts_backend.py"},
            "", folder_ + "/backend.err");
        const auto ready = backend_->ReadLine(20s);
        if (!ready || *ready != "ready")
            throw std::runtime_error(
                "the test portal backend did not start (python3-dbus and "
                "python3-gi installed?) " +
                cli::test::ReadFile(folder_ + "/backend.err"));
    }

    static int Run(const std::string& command, std::string& out) {
        out.clear();
        FILE* p = popen(command.c_str(), "r");
        if (!p) return -1;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        const int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string folder_;
    std::string address_;
    std::unique_ptr<cli::test::TProcess> bus_;
    std::unique_ptr<cli::test::TProcess> backend_;
    std::unique_ptr<cli::test::TProcess> frontend_;
};

}  // namespace orvane::test
