// Cost of one key event in the push-to-talk listener, on the X display in DISPLAY (see
// bench/hook_latency.sh for a private Xvfb). Each iteration presses and releases F12 through
// XTEST and waits for both datagrams at a bound client socket.
//   listener_us      time inside the listener from taking the X event to the datagram sent
//   listener_max_us  the slowest such event (on a busy machine: time the thread was preempted)
//   listener_cpu_us  CPU time of the listener's thread per event, waking up included
//   round_trip_p50_us, round_trip_p99_us
//                    per event: fake key sent to the X server .. datagram received
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hook/lib/KeyChannel.h"
#include "hook/lib/KeyListener.h"

namespace {

using namespace orvane::tapwick;

constexpr std::uint8_t F12KeyCode = 88 + 8;

// CPU time of every thread but the main one (here: the listener's), from the scheduler.
double OtherThreadsCpuNs() {
    double total = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

bool ReceiveOne(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    std::uint8_t data[16];
    return recv(fd, data, sizeof data, 0) == static_cast<ssize_t>(KeyDatagramSize);
}

void BM_KeyEvent(benchmark::State& state) {
    std::string folder = "/tmp/orvane-bench-hook-XXXXXX";
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("cannot make a folder in /tmp");
        return;
    }
    const std::string channel = folder + "/ChorvantaClient";
    const auto address = ChannelAddress(channel);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address->Address), address->Length) != 0) {
        state.SkipWithError("cannot bind the client socket");
        std::filesystem::remove_all(folder);
        return;
    }
    std::string why;
    auto listener = TKeyListener::Start(channel, &why);
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (!listener || xcb_connection_has_error(x)) {
        state.SkipWithError(("no listener: " + why + " (run under bench/hook_latency.sh)").c_str());
        xcb_disconnect(x);
        close(fd);
        std::filesystem::remove_all(folder);
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    // The listener selects its events asynchronously; one untimed round trip settles it.
    auto roundTrip = [&]() {
        xcb_test_fake_input(x, XCB_KEY_PRESS, F12KeyCode, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(x);
        const bool pressed = ReceiveOne(fd);
        xcb_test_fake_input(x, XCB_KEY_RELEASE, F12KeyCode, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(x);
        return pressed && ReceiveOne(fd);
    };
    if (!roundTrip()) state.SkipWithError("no datagram from the listener");
    const TListenerStats before = listener->Stats();
    const double cpuBefore = OtherThreadsCpuNs();
    std::vector<double> roundTrips;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!roundTrip()) {
            state.SkipWithError("a datagram did not come");
            break;
        }
        roundTrips.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count() /
            2);
    }
    const TListenerStats after = listener->Stats();
    const double cpuAfter = OtherThreadsCpuNs();
    const double events = static_cast<double>(after.Events - before.Events);
    if (events > 0) {
        state.counters["listener_us"] = (after.TotalNs - before.TotalNs) / events / 1000.0;
        state.counters["listener_max_us"] = after.MaxNs / 1000.0;
        state.counters["listener_cpu_us"] = (cpuAfter - cpuBefore) / events / 1000.0;
    }
    if (!roundTrips.empty()) {
        std::sort(roundTrips.begin(), roundTrips.end());
        state.counters["round_trip_p50_us"] = roundTrips[roundTrips.size() / 2];
        state.counters["round_trip_p99_us"] = roundTrips[roundTrips.size() * 99 / 100];
    }
    listener.reset();
    xcb_disconnect(x);
    close(fd);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KeyEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
