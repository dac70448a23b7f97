// The desktop client on a private PulseAudio server: the speaker it plays on is unloaded
// mid-session, and playback carries on on the server's default sink.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QStatusBar>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "audio/device/PulseServer.h"
#include "support/QtUntil.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"

using namespace orvane;
using namespace orvane::ui;

namespace {

// Runs the command through popen and returns what it writes to stdout. The result is empty if
// popen fails.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The sink the client's playback stream is connected to, by name ("" when there is none).
std::string PlaybackSink() {
    // Only the first sink-input line is read, taking the sink index from its second tab-separated
    // field.
    const std::string inputs = Shell("pactl list short sink-inputs 2>/dev/null");
    const std::string sinks = Shell("pactl list short sinks 2>/dev/null");
    // sink-inputs: "<id>\t<sink index>\t..."; sinks: "<index>\t<name>\t...".
    const auto tab = inputs.find('\t');
    if (tab == std::string::npos) return {};
    // For a line "12\t3\t...", the index is "3".
    const std::string index = inputs.substr(tab + 1, inputs.find('\t', tab + 1) - tab - 1);
    std::size_t pos = 0;
    while (pos < sinks.size()) {
        const std::string line = sinks.substr(pos, sinks.find('\n', pos) - pos);
        pos += line.size() + 1;
        // Matching the index followed by a tab keeps index "3" from matching a sink line that
        // starts with "30".
        if (line.rfind(index + "\t", 0) == 0) {
            const auto start = index.size() + 1;
            return line.substr(start, line.find('\t', start) - start);
        }
    }
    return {};
}

TEST(PulseFallback, UnloadedSpeakerMovesPlaybackToTheDefaultSink) {
    orvane::test::TPulseServer pulse;
    const std::string spare = pulse.Dir() + "/spare";
    // A successful load prints the new module's index, so the output is not empty.
    ASSERT_NE(Shell("pactl load-module module-pipe-sink sink_name=spare file=" + spare +
                    " format=s16le rate=8000 channels=1 use_system_clock_for_timing=yes"),
              "");
    orvane::test::TSpeakerReader speaker(pulse.Speaker()), spareReader(spare);

    orvane::ui::test::TFakePrompts prompts;
    TfrmMain window(DefaultSoundBackend(), prompts);
    window.Item("mniConnectLoopBack")->trigger();
    ASSERT_TRUE(window.Controller().IsConnected());
    // Waits until the client's stream plays on the private server's "speaker" sink.
    ASSERT_TRUE(orvane::test::UntilEvents([] { return PlaybackSink() == "speaker"; }))
        << PlaybackSink();

    // The default moves to spare before the speaker goes, so spare is where playback has to land.
    Shell("pactl set-default-sink spare");
    const std::string modules = Shell("pactl list short modules");
    const auto at = modules.find("sink_name=speaker");
    ASSERT_NE(at, std::string::npos);
    // Starts from the line that holds sink_name=speaker. Its first field, cut off below, is the
    // module index to unload.
    const std::string module = modules.substr(modules.rfind('\n', at) + 1);
    const auto start = std::chrono::steady_clock::now();
    Shell("pactl unload-module " + module.substr(0, module.find('\t')));
    ASSERT_TRUE(orvane::test::UntilEvents([] { return PlaybackSink() == "spare"; }))
        << PlaybackSink();
    // The time taken to move is only printed, not asserted.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("playback on the default sink %.0f ms after the speaker was unloaded\n", ms);
    EXPECT_TRUE(window.Controller().IsConnected());
    std::printf("status bar: %s\n", window.statusBar()->currentMessage().toUtf8().constData());
    window.Item("minDisconnectServer")->trigger();
}

}  // namespace
