// orvane-cli: the headless client. Drives a network or loopback session without a window or a
// sound card; events go to standard output as JSON lines, commands come from standard input.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/LoopBackClient.h"
#include "audio/device/SoundBackend.h"
#include "cli/Driver.h"
#include "cli/Options.h"
#include "net/TcpClient.h"

using namespace orvane;
using namespace orvane::cli;

namespace {

// Overwrites a password given on the command line, so it does not stay readable in
// /proc/<pid>/cmdline for the life of the process.
void ScrubPassword(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
            std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
        } else if (std::strncmp(argv[i], "--password=", 11) == 0) {
            std::memset(argv[i] + 11, 'x', std::strlen(argv[i] + 11));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    ScrubPassword(argc, argv);
    TParseResult parsed = ParseOptions(args);
    if (parsed.Help) {
        std::cout << UsageText();
        return 0;
    }
    if (!parsed.Options) {
        std::cerr << "orvane-cli: " << parsed.Error << "\n(see orvane-cli --help)\n";
        return static_cast<int>(TExitStatus::BadArguments);
    }
    if (!parsed.Warning.empty()) std::cerr << "orvane-cli: " << parsed.Warning << "\n";
    const TCliOptions options = *parsed.Options;
    if (options.ListDevices) {
        TSoundBackend& backend = DefaultSoundBackend();
        // The listing chooses the back end it names.
        const std::vector<TSoundDeviceInfo> devices = backend.ListDevices();
        std::cout << nlohmann::json{{"event", "sound_backend"}, {"name", backend.Name()}}.dump()
                  << '\n';
        for (const TSoundDeviceInfo& d : devices) {
            const nlohmann::json line = {
                {"event", "device"},
                {"name", d.Name},
                {"description", d.Description.empty() ? d.Name : d.Description},
                {"direction", d.Direction == TSoundDirection::Capture ? "input" : "output"},
                {"default_rate", d.DefaultRate},
                {"default", d.IsDefault}};
            std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << '\n';
        }
        return 0;
    }

    // A reader that goes away must not kill us before the session has been left.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM are taken by one thread with sigwait; every thread created from here
    // on, the network session's included, inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    auto queue = std::make_shared<TEventQueue>();
    int status;
    {
        TCliDriver driver(options, std::cout, queue);
        try {
            driver.OpenFiles();
        } catch (const EWavFile& e) {
            std::cerr << "orvane-cli: " << e.what() << '\n';
            return static_cast<int>(TExitStatus::BadArguments);
        }

        // The feeder threads block in sigwait() and getline() for good; they are left running at
        // exit and hold the queue, not the driver.
        std::thread([queue, stopSignals] {
            for (;;) {
                int sig = 0;
                if (sigwait(&stopSignals, &sig) == 0)
                    queue->Post({TLoopEvent::Quit, std::to_string(sig)});
            }
        }).detach();
        std::thread([queue] {
            for (std::string line; std::getline(std::cin, line);)
                queue->Post({TLoopEvent::Line, line});
            queue->Post({TLoopEvent::InputEnd, ""});
        }).detach();

        std::unique_ptr<TClient> session;
        try {
            if (options.Loopback) {
                session = std::make_unique<TLoopBackClient>(options.Name);
            } else {
                session = std::make_unique<TTcpClient>(
                    options.Name, options.Server, options.Password, options.Port, [queue] {
                        queue->Post({TLoopEvent::SessionData, ""});
                    });
            }
        } catch (const std::exception& e) {
            std::cerr << "orvane-cli: " << e.what() << '\n';
        }
        if (options.Reconnect && !options.Loopback)
            driver.MakeSession = [&options, queue]() -> std::unique_ptr<TClient> {
                return std::make_unique<TTcpClient>(options.Name, options.Server, options.Password,
                                                    options.Port, [queue] {
                                                        queue->Post({TLoopEvent::SessionData, ""});
                                                    });
            };
        status =
            static_cast<int>(session ? driver.Run(std::move(session)) : TExitStatus::ConnectFailed);
    }
    std::cout.flush();
    // The feeder threads are still blocked in sigwait() and getline(); leave without running
    // static destructors under them.
    std::_Exit(status);
}
