// The desktop client as a user runs it: the orvane program on a private X server with a private
// sound server (microphone and speaker are FIFOs), connected to the reference server, with a
// headless player beside it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "Version.h"
#include "audio/device/PulseServer.h"
#include "cli/Process.h"
#include "cli/Wav.h"
#include "portal/PortalBus.h"
#include "support/NotifyBus.h"
#include "support/Until.h"
#include "support/Xvfb.h"

namespace orvane::app::test {
namespace {

using namespace std::chrono_literals;
using cli::test::MakeTempFolder;
using cli::test::ReadFile;
using cli::test::TCliProcess;
using cli::test::TProcess;
using cli::test::TServerProcess;
using nlohmann::json;

// Runs a shell command and returns its standard output.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Waits for what a test sees of other programs (windows, sound, files); each look may run a
// program, so it looks ten times a second.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return orvane::test::Until(done, limit, [] { std::this_thread::sleep_for(100ms); });
}

// --version and --help answer on standard output and end at once, with no display needed.
TEST(ProgramOptions, VersionAndHelpAnswerWithoutADisplay) {
    const std::string run =
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" ORVANE_BINARY_DIR "/src/orvane' ";
    const std::string version = Shell(run + "--version 2>&1; echo \" exit $?\"");
    EXPECT_EQ(version.rfind("orvane " ORVANE_VERSION_TEXT, 0), 0u) << version;
    EXPECT_TRUE(version.ends_with("\n exit 0")) << version;
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1) << version;
    const std::string help = Shell(run + "--help 2>&1; echo \" exit $?\"");
    EXPECT_NE(help.find("--version"), std::string::npos) << help;
    EXPECT_TRUE(help.ends_with(" exit 0")) << help;
}

// A private X server; it fails the test loudly when it cannot start.
class TXServer {
  public:
    TXServer() : xvfb_("800x600x24") {
        if (xvfb_.Display().empty())
            throw std::runtime_error("no private X server could be started (is Xvfb installed?)");
    }
    const std::string& Display() const { return xvfb_.Display(); }

  private:
    orvane::test::TXvfb xvfb_;
};

// Keeps the microphone FIFO fed in real time: queued speech, else silence, as a sound card
// delivers all the time.
class TMicFeeder {
  public:
    explicit TMicFeeder(const std::string& fifo) {
        // Non-blocking: a sound server that stops reading must not hang the test's end.
        fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the microphone FIFO " + fifo);
        thread_ = std::thread([this] { Run(); });
    }
    ~TMicFeeder() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    void Say(const std::vector<std::int16_t>& samples) {
        std::lock_guard lock(mutex_);
        queue_.insert(queue_.end(), samples.begin(), samples.end());
    }
    bool Speaking() {
        std::lock_guard lock(mutex_);
        return !queue_.empty();
    }
    // Drops what is still to be said.
    void Hush() {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }

  private:
    void Run() {
        auto next = std::chrono::steady_clock::now();
        std::int16_t piece[160];
        while (!stop_) {
            std::this_thread::sleep_until(next);
            next += 20ms;
            {
                std::lock_guard lock(mutex_);
                for (auto& s : piece) {
                    s = queue_.empty() ? 0 : queue_.front();
                    if (!queue_.empty()) queue_.pop_front();
                }
            }
            // A full FIFO drops the piece, as a sound card overruns.
            if (::write(fd_, piece, sizeof piece) < 0 && errno != EINTR && errno != EAGAIN) return;
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::deque<std::int16_t> queue_;
    std::thread thread_;
};

std::vector<std::int16_t> Speech() {
    cli::TWavReader r(ORVANE_SOURCE_DIR "/tests/fixtures/speech_8k.wav");
    std::vector<std::int16_t> s(static_cast<std::size_t>(r.SampleCount()));
    r.Read(s.data(), s.size());
    return s;
}

double Rms(const std::vector<std::int16_t>& s, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < s.size(); ++i) sum += double(s[i]) * s[i];
    return s.size() > from ? std::sqrt(sum / double(s.size() - from)) : 0;
}

// Frames in which the peer heard the given name talking.
int HeardFrames(const TCliProcess& peer, const std::string& name, std::size_t fromLine) {
    int n = 0;
    const auto& lines = peer.Lines();
    for (std::size_t i = fromLine; i < lines.size(); ++i) {
        const json& j = lines[i];
        if (j.value("event", "") != "frame") continue;
        for (const auto& who : j["names"])
            if (who == name) ++n;
    }
    return n;
}

class DesktopClient : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = MakeTempFolder("desktop");
        setenv("DISPLAY", x_.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("HOME", folder_.c_str(), 1);
        // Our own single-instance channel: another client of this user may run beside the test.
        channel_ = "OrvaneTest" + std::to_string(getpid());
        setenv("ORVANE_KEY_CHANNEL", channel_.c_str(), 1);
        // The program keeps Settings.ini beside itself: run a copy from the test's folder.
        for (const char* file : {"orvane", "libtapwick.so"})
            ASSERT_EQ(std::system(("cp '" ORVANE_BINARY_DIR "/src/" + std::string(file) + "' '" +
                                   folder_ + "/'")
                                      .c_str()),
                      0);
        // Push-to-talk on F12; any sound passes once the key is down.
        std::ofstream(folder_ + "/Settings.ini")
            << "[SoundSettings]\nPushToTalk=1\nTalkKey=123\nActivationLevel=0\n";
    }

    void StartClient() {
        client_ = std::make_unique<TProcess>(
            folder_ + "/orvane",
            std::vector<std::string>{"--connect", "127.0.0.1:" + std::to_string(server_.Port()),
                                     "--name", "Dana"},
            folder_ + "/orvane.out", folder_ + "/orvane.err");
        ASSERT_TRUE(Eventually([&] { return !Window().empty(); }))
            << ReadFile(folder_ + "/orvane.err");
    }

    std::string Window() { return Shell("xdotool search --name '^Chorvanta v' 2>/dev/null"); }

    // The first window on screen whose whole title matches, waiting for it up to `limit`.
    std::string VisibleWindow(const std::string& title, std::chrono::milliseconds limit = 20s) {
        std::string id;
        Eventually(
            [&] {
                id = Shell("xdotool search --onlyvisible --name '^" + title +
                           "$' 2>/dev/null | head -1");
                return !id.empty();
            },
            limit);
        return id;
    }

    // Picks the first enabled item of the window's Commands menu and waits for the dialog it
    // opens; a menu that was slow to open is closed and tried again.
    bool RunFirstCommand(const std::string& window, const std::string& dialog) {
        for (int attempt = 1; attempt <= 3; ++attempt) {
            Shell("xdotool windowfocus --sync " + window + " 2>/dev/null");
            Shell("xdotool mousemove --window " + window + " 120 10 click 1");
            std::this_thread::sleep_for(attempt * 500ms);
            Shell("xdotool key Down Return");
            if (!VisibleWindow(dialog, 5s).empty()) return true;
            Shell("xdotool key Escape");
        }
        return false;
    }

    // Types the text into the dialog, presses Enter and waits until the dialog is gone.
    bool TypeInto(const std::string& dialog, const std::string& text) {
        const std::string id = VisibleWindow(dialog);
        if (id.empty()) return false;
        Shell("xdotool windowfocus --sync " + id + " 2>/dev/null");
        Shell("xdotool type --delay 30 '" + text + "'");
        Shell("xdotool key Return");
        return Eventually([&] { return VisibleWindow(dialog, 0ms).empty(); });
    }

    // The share of the client window's pixels in the talking icon's green.
    bool TalkingIconShown() {
        const std::string shot = folder_ + "/shot.png";
        Shell("import -window " + Window() + " '" + shot + "' 2>/dev/null");
        return Shell("convert '" + shot + "' -format %c histogram:info:- 2>/dev/null | grep -ci " +
                     "'#2FB35A'") != "0";
    }

    TXServer x_;
    orvane::test::TPulseServer pulse_;
    TServerProcess server_;
    std::string folder_;
    std::string channel_;
    std::unique_ptr<TProcess> client_;
};

TEST_F(DesktopClient, TalksWithAPeerThroughTheSoundCard) {
    TMicFeeder mic(pulse_.Mic());
    orvane::test::TSpeakerReader speaker(pulse_.Speaker());
    StartClient();

    // The peer talks all the time; the client's speaker plays it and its tree shows it.
    const std::string loud = folder_ + "/alice.wav";
    ASSERT_EQ(std::system(("sox '" ORVANE_SOURCE_DIR "/tests/fixtures/speech_8k.wav' '" + loud +
                           "' repeat 20")
                              .c_str()),
              0);
    TCliProcess alice(server_.ClientArgs(
        "Alice", {"--tick", "240", "--frames", "--mic", loud, "--activation", "0"}));
    alice.WaitForEvent("snapshot");
    const std::size_t before = speaker.Count();
    EXPECT_TRUE(Eventually([&] { return Rms(speaker.Samples(), before) > 300; }))
        << "Alice's voice never came out of the speaker";
    EXPECT_TRUE(Eventually([&] { return TalkingIconShown(); })) << "Alice's talking icon never lit";

    // Push-to-talk: nothing goes out while the key is up...
    const std::size_t quietFrom = alice.Lines().size();
    mic.Say(Speech());
    EXPECT_TRUE(Eventually([&] { return !mic.Speaking(); }, 30s));
    // Five more frames at the peer: anything sent has arrived by then.
    int frames = 0;
    alice.WaitFor([&](const json& j) { return j.value("event", "") == "frame" && ++frames >= 5; });
    EXPECT_EQ(HeardFrames(alice, "Dana", quietFrom), 0) << "sent without the talk key";

    // ...and goes out while xdotool holds it down in another window.
    TProcess other("/usr/bin/xmessage", {"-name", "other", "another program"}, "/dev/null",
                   "/dev/null");
    ASSERT_TRUE(Eventually([&] { return !Shell("xdotool search --name '^other$'").empty(); }));
    Shell("xdotool windowfocus --sync $(xdotool search --name '^other$' | head -1)");
    Shell("xdotool keydown F12");
    mic.Say(Speech());
    const json heard = alice.WaitFor(
        [](const json& j) {
            if (j.value("event", "") != "frame") return false;
            for (const auto& who : j["names"])
                if (who == "Dana") return true;
            return false;
        },
        30s);
    EXPECT_FALSE(heard.is_null()) << "the held talk key sent nothing";
    Shell("xdotool keyup F12");

    // A second copy does not run: it hands over to the running window and ends.
    TProcess second(folder_ + "/orvane", {}, folder_ + "/second.out", folder_ + "/second.err");
    EXPECT_EQ(second.Wait(30s), 0) << ReadFile(folder_ + "/second.err");
    EXPECT_NE(ReadFile(folder_ + "/second.err")
                  .find("Program is already running: handed over to its window"),
              std::string::npos);

    // SIGTERM ends the client cleanly: the server sees it leave, the settings are saved.
    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->Wait(30s), 0) << ReadFile(folder_ + "/orvane.err");
    const json left = alice.WaitFor([](const json& j) {
        return j.value("event", "") == "player" && j.value("action", "") == "left";
    });
    EXPECT_FALSE(left.is_null()) << "the server never saw the client leave";
    const std::string settings = ReadFile(folder_ + "/Settings.ini");
    for (const char* key :
         {"nMicVol=", "nDirectSoundOutput=", "PushToTalk=1", "TalkKey=123", "VoiceNorm=", "H[9]="})
        EXPECT_NE(settings.find(key), std::string::npos) << key << " missing in\n" << settings;
}

// Two starts at the same moment, one of them with a link: one window runs; the other start
// hands over what it was given and ends with its usual message (no box waits for the user),
// and the link is followed whichever of them took the lock.
TEST_F(DesktopClient, TwoStartsAtOnceMakeOneWindowAndTheLinkIsFollowed) {
    TCliProcess alice(server_.ClientArgs("Alice"));
    alice.WaitForEvent("snapshot");
    const std::string link = "127.0.0.1:" + std::to_string(server_.Port());
    TProcess plain(folder_ + "/orvane", {}, folder_ + "/plain.out", folder_ + "/plain.err");
    TProcess linked(folder_ + "/orvane", {"--connect", link, "--name", "Erin"},
                    folder_ + "/linked.out", folder_ + "/linked.err");
    std::optional<int> status;
    bool plainEnded = false;
    ASSERT_TRUE(Eventually([&] {
        if ((status = plain.Wait(0ms))) return plainEnded = true;
        return (status = linked.Wait(0ms)).has_value();
    })) << "neither start ended:\n"
        << ReadFile(folder_ + "/plain.err") << ReadFile(folder_ + "/linked.err");
    const std::string ended = ReadFile(folder_ + (plainEnded ? "/plain.err" : "/linked.err"));
    EXPECT_EQ(*status, 0) << ended;
    EXPECT_NE(ended.find("Program is already running: handed over to its window"),
              std::string::npos)
        << ended;
    std::printf("  the %s start ran the window\n", plainEnded ? "linked" : "plain");

    // The window of the plain start offers the link it was handed; the linked start connects
    // by itself.
    if (!plainEnded) {
        const std::string offer = VisibleWindow("Chorvanta");
        ASSERT_FALSE(offer.empty()) << "the link handed over was not offered";
        Shell("xdotool windowfocus --sync " + offer + " 2>/dev/null");
        Shell("xdotool key Return");
    }
    const json erin = alice.WaitFor([](const json& j) {
        return j.value("event", "") == "player" && j.value("name", "") == "Erin";
    });
    EXPECT_FALSE(erin.is_null()) << "the link was lost";

    TProcess& running = plainEnded ? linked : plain;
    running.Signal(SIGTERM);
    EXPECT_EQ(running.Wait(30s), 0);
}

TEST_F(DesktopClient, AfterTheServerRestartsTheWindowComesBackAndIsHeard) {
    // Voice activation with the gate wide open: whatever the microphone hears is sent.
    std::ofstream(folder_ + "/Settings.ini")
        << "[SoundSettings]\nPushToTalk=0\nActivationLevel=0\n";
    TMicFeeder mic(pulse_.Mic());
    StartClient();
    {
        TCliProcess early(server_.ClientArgs("Early"));
        const json snap = early.WaitForEvent("snapshot");
        bool there = false;
        for (const json& p : snap["players"]) there = there || p["name"] == "Dana";
        if (!there)
            early.WaitFor([](const json& j) {
                return j.value("event", "") == "player" && j.value("name", "") == "Dana";
            });
        early.Send("quit");
        EXPECT_EQ(early.Finish(), 0);
    }

    server_.Stop();
    server_.Start();
    TCliProcess alice(server_.ClientArgs("Alice", {"--tick", "240", "--frames"}));
    alice.WaitForEvent("snapshot");
    // Dana comes back by herself (the first attempt is due a second after the end) into the
    // room Alice is in, and Alice hears her.
    const json heard = alice.WaitFor(
        [&](const json& j) {
            if (j.value("event", "") != "frame") return false;
            if (!mic.Speaking()) mic.Say(Speech());
            for (const auto& who : j["names"])
                if (who == "Dana") return true;
            return false;
        },
        60s);
    EXPECT_FALSE(heard.is_null()) << "the window never came back, or was not heard\n"
                                  << ReadFile(folder_ + "/orvane.err");
    // The status bar told the end and the way back: no box is left over the window.
    EXPECT_TRUE(VisibleWindow("Chorvanta", 0ms).empty()) << "a message box is open";
    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->Wait(30s), 0) << ReadFile(folder_ + "/orvane.err");
}

TEST_F(DesktopClient, AKeyHeldInTheOwnWindowSendsAllTheWhile) {
    TMicFeeder mic(pulse_.Mic());
    StartClient();
    TCliProcess alice(server_.ClientArgs("Alice", {"--tick", "240", "--frames"}));
    alice.WaitForEvent("snapshot");
    // The focus on the client's own window; the X server repeats a held key after 660 ms as
    // release and press pairs, which must not interrupt it.
    const std::string w = VisibleWindow("Chorvanta v.*");
    ASSERT_FALSE(w.empty());
    Shell("xdotool windowfocus --sync " + w + " 2>/dev/null");
    const std::size_t from = alice.Lines().size();
    mic.Say(Speech());
    Shell("xdotool keydown F12");
    std::this_thread::sleep_for(4s);
    Shell("xdotool keyup F12");
    int frames = 0;
    alice.WaitFor([&](const json& j) { return j.value("event", "") == "frame" && ++frames >= 25; },
                  30s);
    // 4 s are 16 to 17 frames of 240 ms.
    EXPECT_GE(HeardFrames(alice, "Dana", from), 14) << "the held key was interrupted";
    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->Wait(30s), 0) << ReadFile(folder_ + "/orvane.err");
}

// Whether a frame line of the peer heard the name.
bool Heard(const json& line, const std::string& name) {
    if (line.value("event", "") != "frame") return false;
    for (const auto& who : line["names"])
        if (who == name) return true;
    return false;
}

TEST_F(DesktopClient, TheMuteKeyInAnotherProgramStopsTheFramesAtOnceAndAgainLetsThemGo) {
    // Voice activation with the gate wide open; the mute key F9.
    std::ofstream(folder_ + "/Settings.ini")
        << "[SoundSettings]\nPushToTalk=0\nActivationLevel=0\n[Shortcuts]\nMute=120\n";
    TMicFeeder mic(pulse_.Mic());
    StartClient();
    TCliProcess alice(server_.ClientArgs("Alice", {"--tick", "240", "--frames"}));
    alice.WaitForEvent("snapshot");
    const auto talking = [&](const json& j) {
        if (!mic.Speaking()) mic.Say(Speech());
        return Heard(j, "Dana");
    };
    ASSERT_FALSE(alice.WaitFor(talking, 30s).is_null()) << "Dana was never heard";

    TProcess other("/usr/bin/xmessage", {"-name", "other", "another program"}, "/dev/null",
                   "/dev/null");
    ASSERT_TRUE(Eventually([&] { return !Shell("xdotool search --name '^other$'").empty(); }));
    Shell("xdotool windowfocus --sync $(xdotool search --name '^other$' | head -1)");
    // The frame lines' "ms" are on the same monotonic clock as the test's. What the peer hears
    // lags what the window sends by the way between them (the sound card, the network, the
    // peer's jitter buffer): the lag after the unmute key is that way's. After the mute key the
    // last heard frame may come one frame (240 ms) later than that for the key, and one more
    // for the peer's jitter buffer, which holds up to a frame more after a long talk than after
    // a pause (measured: up to 223 ms beyond the way in the first round, none in the second).
    const auto now = [] {
        return std::chrono::duration<double, std::milli>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    for (int round = 0; round < 2; ++round) {
        const double muted = now();
        Shell("xdotool key F9");
        const std::size_t from = alice.Lines().size();
        int frames = 0;
        alice.WaitFor(
            [&](const json& j) {
                if (!mic.Speaking()) mic.Say(Speech());
                return j.value("event", "") == "frame" && ++frames >= 12;
            },
            30s);
        double lastHeard = muted;
        for (std::size_t i = from; i < alice.Lines().size(); ++i)
            if (Heard(alice.Lines()[i], "Dana"))
                lastHeard = std::max(lastHeard, alice.Lines()[i].value("ms", 0.0));

        const double unmuted = now();
        Shell("xdotool key F9");
        const json back = alice.WaitFor(talking, 10s);
        ASSERT_TRUE(Heard(back, "Dana")) << "round " << round << ": not heard after unmuting";
        const double way = back.value("ms", 0.0) - unmuted;
        const double stop = lastHeard - muted;
        std::printf(
            "round %d: heard %.0f ms after the unmute key, last %.0f ms after the mute key\n",
            round, way, stop);
        EXPECT_LE(stop, way + 2 * 240) << "round " << round;
    }
    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->Wait(30s), 0) << ReadFile(folder_ + "/orvane.err");
    EXPECT_NE(ReadFile(folder_ + "/Settings.ini").find("Mute=120"), std::string::npos);
}

TEST_F(DesktopClient, TheServerGoingAwayWhileTheWindowIsInTheBackgroundSendsOneNotification) {
    orvane::test::TNotifyBus notifications;
    setenv("DBUS_SESSION_BUS_ADDRESS", notifications.Address().c_str(), 1);
    StartClient();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    {
        TCliProcess early(server_.ClientArgs("Early"));
        const json snap = early.WaitForEvent("snapshot");
        bool there = false;
        for (const json& p : snap["players"]) there = there || p["name"] == "Dana";
        if (!there)
            early.WaitFor([](const json& j) {
                return j.value("event", "") == "player" && j.value("name", "") == "Dana";
            });
        early.Send("quit");
        EXPECT_EQ(early.Finish(), 0);
    }
    TProcess other("/usr/bin/xmessage", {"-name", "other", "another program"}, "/dev/null",
                   "/dev/null");
    ASSERT_TRUE(Eventually([&] { return !Shell("xdotool search --name '^other$'").empty(); }));
    Shell("xdotool windowfocus --sync $(xdotool search --name '^other$' | head -1)");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(notifications.Next(0ms), std::nullopt) << "nothing before the server goes";

    server_.Stop();
    const auto first = notifications.Next(15s);
    ASSERT_TRUE(first) << "no notification\n" << ReadFile(folder_ + "/orvane.err");
    const json shown = json::parse(*first);
    EXPECT_EQ(shown["summary"], "Chorvanta");
    EXPECT_EQ(shown["body"], "The server shut down or restarted");
    // The reconnect's failed attempts meanwhile tell nobody.
    EXPECT_EQ(notifications.Next(10s), std::nullopt) << "more than one notification";
    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->Wait(30s), 0) << ReadFile(folder_ + "/orvane.err");
}

// Nobody talks; a peer coming into the window's room is heard as the join sound (at half its
// recorded loudness, the default volume) from the window's own speaker, and the server going
// away as the lost sound although the session's sound has ended.
TEST_F(DesktopClient, APeerJoiningTheRoomIsHeardFromTheSpeakerAndTheLostConnectionToo) {
    orvane::test::TSpeakerReader speaker(pulse_.Speaker());
    StartClient();
    {
        // The window is in before the peer comes.
        TCliProcess early(server_.ClientArgs("Early"));
        const json snap = early.WaitForEvent("snapshot");
        bool there = false;
        for (const json& p : snap["players"]) there = there || p["name"] == "Dana";
        if (!there)
            early.WaitFor([](const json& j) {
                return j.value("event", "") == "player" && j.value("name", "") == "Dana";
            });
        early.Send("quit");
        EXPECT_EQ(early.Finish(), 0);
    }
    // Early's sounds have played by then.
    std::this_thread::sleep_for(2s);
    const std::size_t before = speaker.Count();
    TCliProcess alice(server_.ClientArgs("Alice"));
    alice.WaitForEvent("snapshot");
    const auto joined = std::chrono::steady_clock::now();
    std::size_t at = 0;
    int peak = 0;
    EXPECT_TRUE(Eventually([&] {
        const std::vector<std::int16_t> s = speaker.Samples();
        for (std::size_t i = before; i < s.size() && !at; ++i)
            if (std::abs(s[i]) > 1000) at = i;
        if (!at || s.size() < at + 1440) return false;
        for (std::size_t i = at; i < at + 1440; ++i) peak = std::max(peak, std::abs(int{s[i]}));
        return true;
    })) << "no sound came out\n"
        << ReadFile(folder_ + "/orvane.err");
    EXPECT_GT(peak, 2500);
    EXPECT_LT(peak, 3200) << "the join sound at half volume peaks at 2886";
    if (at) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(speaker.TimeOf(at) - joined)
                .count();
        // Measured, not asserted: the time from the peer's arrival to the sound.
        std::printf("join sound out of the speaker %lld ms after the peer's snapshot\n",
                    static_cast<long long>(ms));
    }
    // The session's end closes its sound, yet "connection lost" is heard to its end.
    std::this_thread::sleep_for(1s);
    const std::size_t beforeEnd = speaker.Count();
    server_.Stop();
    std::size_t loud = 0;
    EXPECT_TRUE(Eventually([&] {
        const std::vector<std::int16_t> s = speaker.Samples();
        loud = static_cast<std::size_t>(
            std::count_if(s.begin() + beforeEnd, s.end(), [](std::int16_t v) { return v > 1000; }));
        return loud > 200;
    })) << "the lost sound was not heard";
    EXPECT_EQ(ReadFile(folder_ + "/orvane.err").find(".wav"), std::string::npos)
        << "every sound loaded";
    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->Wait(30s), 0) << ReadFile(folder_ + "/orvane.err");
}

TEST_F(DesktopClient, ConversationOnTheLowDelayRoute) {
    // Voice activation at its lowest: any sound passes; "Low delay" checked.
    std::ofstream(folder_ + "/Settings.ini")
        << "[SoundSettings]\nPushToTalk=0\nActivationLevel=0\n[Playback]\nLowDelay=1\n";
    TMicFeeder mic(pulse_.Mic());
    orvane::test::TSpeakerReader speaker(pulse_.Speaker());
    StartClient();

    const std::string loud = folder_ + "/alice.wav";
    ASSERT_EQ(std::system(("sox '" ORVANE_SOURCE_DIR "/tests/fixtures/speech_8k.wav' '" + loud +
                           "' repeat 20")
                              .c_str()),
              0);
    TCliProcess alice(server_.ClientArgs(
        "Alice", {"--tick", "240", "--frames", "--mic", loud, "--activation", "0"}));
    alice.WaitForEvent("snapshot");
    const std::size_t before = speaker.Count();
    EXPECT_TRUE(Eventually([&] { return Rms(speaker.Samples(), before) > 300; }))
        << "Alice's voice never came out of the speaker";
    EXPECT_TRUE(Eventually([&] { return TalkingIconShown(); })) << "Alice's talking icon never lit";

    // The other way: Alice hears the client.
    mic.Say(Speech());
    const json heard = alice.WaitFor(
        [](const json& j) {
            if (j.value("event", "") != "frame") return false;
            for (const auto& who : j["names"])
                if (who == "Dana") return true;
            return false;
        },
        30s);
    EXPECT_FALSE(heard.is_null()) << "Alice never heard the client";

    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->Wait(30s), 0) << ReadFile(folder_ + "/orvane.err");
    const std::string settings = ReadFile(folder_ + "/Settings.ini");
    EXPECT_NE(settings.find("LowDelay=1"), std::string::npos) << settings;
}

TEST_F(DesktopClient, AnAdminCreatesARoomFromTheWindow) {
    TMicFeeder mic(pulse_.Mic());
    orvane::test::TSpeakerReader speaker(pulse_.Speaker());
    TCliProcess peer(server_.ClientArgs("Alice"));
    peer.WaitForEvent("snapshot");
    StartClient();
    // Connected (so the admin items are enabled) once the peer sees the client come in.
    ASSERT_FALSE(peer.WaitFor([](const json& j) {
                         return j.value("event", "") == "player" &&
                                j.value("action", "") == "joined" && j.value("name", "") == "Dana";
                     })
                     .is_null());

    // Commands > Admin login (the first enabled item), the password, Enter.
    const std::string w = VisibleWindow("Chorvanta v.*");
    ASSERT_FALSE(w.empty());
    ASSERT_TRUE(RunFirstCommand(w, "Admin Password"));
    ASSERT_TRUE(TypeInto("Admin Password", "adminpw"));
    // The congratulation box.
    const std::string box = VisibleWindow("Chorvanta");
    ASSERT_FALSE(box.empty()) << "no message after the admin login";
    Shell("xdotool windowfocus --sync " + box + " key Return 2>/dev/null");
    ASSERT_TRUE(Eventually([&] { return VisibleWindow("Chorvanta", 0ms).empty(); }));
    // Commands > Create Room, a name, Enter.
    ASSERT_TRUE(RunFirstCommand(w, "Create New Room"));
    ASSERT_TRUE(TypeInto("Create New Room", "Music"));
    const json room = peer.WaitFor(
        [](const json& j) {
            return j.value("event", "") == "room" && j.value("name", "") == "Music";
        },
        20s);
    EXPECT_FALSE(room.is_null()) << "the peer never saw the new room";
    client_->Signal(SIGTERM);
    EXPECT_EQ(client_->Wait(30s), 0) << ReadFile(folder_ + "/orvane.err");
}

// A private headless Wayland compositor (weston) in a runtime folder of its own; it fails the
// test loudly when it cannot start.
class TWeston {
  public:
    TWeston() {
        folder_ = MakeTempFolder("wayland");
        chmod(folder_.c_str(), 0700);
        process_ = std::make_unique<TProcess>(
            "/usr/bin/env",
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + folder_, "/usr/bin/weston",
                                     "--backend=headless-backend.so", "--socket=" + Socket(),
                                     "--shell=kiosk-shell.so", "--idle-time=0", "--width=1024",
                                     "--height=768"},
            folder_ + "/weston.out", folder_ + "/weston.err");
        if (!Eventually([&] { return access((folder_ + "/" + Socket()).c_str(), F_OK) == 0; }, 10s))
            throw std::runtime_error("weston did not start (is it installed?) " +
                                     ReadFile(folder_ + "/weston.err"));
    }
    static std::string Socket() { return "orvane-test"; }
    const std::string& RuntimeDir() const { return folder_; }

  private:
    std::string folder_;
    std::unique_ptr<TProcess> process_;
};

// The window natively on a Wayland desktop whose portal offers global shortcuts: the desktop
// (our test backend behind the real xdg-desktop-portal) holds the push key, whichever program
// has the focus.
TEST(WaylandDesktopClient, TheDesktopsShortcutTalksWhileHeld) {
    orvane::test::TPulseServer pulse;
    TServerProcess server;
    TWeston weston;
    orvane::test::TPortalBus portal;
    const std::string folder = MakeTempFolder("wayland_client");
    for (const char* file : {"orvane", "libtapwick.so"})
        ASSERT_EQ(std::system(
                      ("cp '" ORVANE_BINARY_DIR "/src/" + std::string(file) + "' '" + folder + "/'")
                          .c_str()),
                  0);
    std::ofstream(folder + "/Settings.ini")
        << "[SoundSettings]\nPushToTalk=1\nTalkKey=123\nActivationLevel=0\n";

    // A Wayland session without XWayland: only the portal can see keys in other programs.
    std::vector<std::string> env = portal.Environment();
    for (const std::string& e : std::vector<std::string>{
             "XDG_RUNTIME_DIR=" + weston.RuntimeDir(), "WAYLAND_DISPLAY=" + TWeston::Socket(),
             "XDG_SESSION_TYPE=wayland", "HOME=" + folder, "ORVANE_STARTUP_TRACE=1",
             "ORVANE_KEY_CHANNEL=OrvaneWaylandTest" + std::to_string(getpid())})
        env.push_back(e);
    std::vector<std::string> args = {"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM"};
    args.insert(args.end(), env.begin(), env.end());
    for (const std::string& a :
         std::vector<std::string>{folder + "/orvane", "--connect",
                                  "127.0.0.1:" + std::to_string(server.Port()), "--name", "Dana"})
        args.push_back(a);
    TMicFeeder mic(pulse.Mic());
    TCliProcess alice(server.ClientArgs("Alice", {"--tick", "240", "--frames"}));
    alice.WaitForEvent("snapshot");
    TProcess client("/usr/bin/env", args, folder + "/orvane.out", folder + "/orvane.err");

    // On screen through Wayland, connected, and the shortcut bound with F12 as the trigger.
    ASSERT_TRUE(Eventually([&] {
        return ReadFile(folder + "/orvane.err").find("window shown") != std::string::npos;
    })) << ReadFile(folder + "/orvane.err");
    ASSERT_FALSE(alice
                     .WaitFor([](const json& j) {
                         return j.value("event", "") == "player" &&
                                j.value("action", "") == "joined" && j.value("name", "") == "Dana";
                     })
                     .is_null());
    ASSERT_TRUE(Eventually([&] {
        return portal.Control("Bound").find("\"push-to-talk=F12\"") != std::string::npos;
    })) << ReadFile(folder + "/orvane.err");

    // Nothing goes out before the desktop says the key is down.
    const auto speech = Speech();
    for (int i = 0; i < 4; ++i) mic.Say(speech);
    int frames = 0;
    const std::size_t quietFrom = alice.Lines().size();
    alice.WaitFor([&](const json& j) { return j.value("event", "") == "frame" && ++frames >= 5; });
    EXPECT_EQ(HeardFrames(alice, "Dana", quietFrom), 0) << "sent without the talk key";

    // Activated: Alice hears Dana.
    const std::size_t pressedAt = alice.Lines().size();
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_NE(portal.Control("Press").find("uint32 1"), std::string::npos);
    const json heard = alice.WaitFor(
        [](const json& j) {
            if (j.value("event", "") != "frame") return false;
            for (const auto& who : j["names"])
                if (who == "Dana") return true;
            return false;
        },
        20s);
    ASSERT_FALSE(heard.is_null()) << "the desktop's shortcut sent nothing";
    std::this_thread::sleep_for(3s);

    // Deactivated: the voice stops within a frame. Alice may play what is under way later
    // (her receive buffer), so the frames are counted: every frame sent is heard once, and no
    // more were sent than the key was held, plus the one being captured at the release.
    ASSERT_NE(portal.Control("Release").find("uint32 1"), std::string::npos);
    const auto held = std::chrono::steady_clock::now() - pressed;
    int quiet = 0;
    const json ended = alice.WaitFor(
        [&](const json& j) {
            if (j.value("event", "") != "frame") return false;
            bool dana = false;
            for (const auto& who : j["names"]) dana = dana || who == "Dana";
            quiet = dana ? 0 : quiet + 1;
            return quiet >= 8;
        },
        30s);
    ASSERT_FALSE(ended.is_null()) << "the voice went on after the release";
    const double heldFrames = std::chrono::duration<double>(held).count() / 0.240;
    const int sent = HeardFrames(alice, "Dana", pressedAt);
    EXPECT_LE(sent, static_cast<int>(std::ceil(heldFrames)) + 1)
        << "more voice than the key was held (" << heldFrames << " frames)";
    EXPECT_GE(sent, static_cast<int>(heldFrames) - 3) << "the held key was interrupted";
    EXPECT_TRUE(Eventually([&] { return !mic.Speaking(); }, 30s));

    // Another program takes the portal's bus name over and presses the shortcut of the session
    // the portal made: nothing goes out. The window binds the key anew with the new owner.
    const std::string session = portal.FirstSessionPath();
    ASSERT_FALSE(session.empty());
    TProcess takeover("/usr/bin/env",
                      {"DBUS_SESSION_BUS_ADDRESS=" + portal.Address(), "/usr/bin/python3",
                       ORVANE_SOURCE_DIR "/tests/portal/takeover_portal.py", "replace"},
                      "", folder + "/takeover.err");
    ASSERT_EQ(takeover.ReadLine(20s).value_or(""), "owner") << ReadFile(folder + "/takeover.err");
    const char* const Takeover = "org.orvane.test.Takeover";
    for (int i = 0; i < 6; ++i) mic.Say(speech);
    const std::size_t takenAt = alice.Lines().size();
    portal.Call(Takeover, "org.orvane.test.Takeover.Press", "objpath:" + session);
    EXPECT_TRUE(Eventually([&] {
        return portal.Call(Takeover, "org.orvane.test.Takeover.Sessions").find("uint32 1") !=
               std::string::npos;
    })) << "not bound again with the new owner";
    // Once more now that the window has surely seen the new owner. What Alice heard in the 14.4 s
    // from the first press on (a voice that starts takes a few seconds to be heard here):
    portal.Call(Takeover, "org.orvane.test.Takeover.Press", "objpath:" + session);
    frames = 0;
    alice.WaitFor([&](const json& j) { return j.value("event", "") == "frame" && ++frames >= 60; },
                  40s);
    EXPECT_EQ(HeardFrames(alice, "Dana", takenAt), 0)
        << "frames sent after a takeover of the portal's bus name";
    portal.Call(Takeover, "org.orvane.test.Takeover.Release", "objpath:" + session);
    // Its own session's presses are the push key.
    portal.Call(Takeover, "org.orvane.test.Takeover.PressOwn");
    EXPECT_FALSE(alice
                     .WaitFor(
                         [](const json& j) {
                             if (j.value("event", "") != "frame") return false;
                             for (const auto& who : j["names"])
                                 if (who == "Dana") return true;
                             return false;
                         },
                         20s)
                     .is_null())
        << "the new owner's own binding sent nothing";
    portal.Call(Takeover, "org.orvane.test.Takeover.ReleaseOwn");
    mic.Hush();

    // The single-instance lock holds whatever feeds the key: a second copy refuses to run.
    {
        std::vector<std::string> second = args;
        second.resize(second.size() - 4);  // without --connect and --name
        TProcess copy("/usr/bin/env", second, folder + "/second.out", folder + "/second.err");
        EXPECT_TRUE(Eventually([&] {
            return ReadFile(folder + "/second.err").find("Program is already running") !=
                   std::string::npos;
        }));
        copy.Signal(SIGKILL);
    }

    client.Signal(SIGTERM);
    EXPECT_EQ(client.Wait(30s), 0) << ReadFile(folder + "/orvane.err");
    // The program closed its portal session on the way out.
    EXPECT_TRUE(Eventually([&] {
        return portal.Call(Takeover, "org.orvane.test.Takeover.Sessions").find("uint32 0") !=
               std::string::npos;
    }));
}

// A TCP port on 127.0.0.1: listening but never answering (the kernel completes the handshake,
// nobody reads), or with nothing listening at all (the connect is refused at once).
class TDeadPort {
  public:
    explicit TDeadPort(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listening) {
            listen(fd_, 8);
        } else {
            close(fd_);
            fd_ = -1;
        }
    }
    ~TDeadPort() {
        if (fd_ >= 0) close(fd_);
    }
    std::uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

struct StopCase {
    const char* what;
    bool listening;  // false: refused, the error box is open when the signal comes
    int signal;
};

TEST_F(DesktopClient, AStopSignalDuringAFailingOrHangingConnectEndsItAtOnceWithTheSettingsSaved) {
    const StopCase cases[] = {
        {"SIGTERM while a server accepts and never answers", true, SIGTERM},
        {"SIGHUP while a server accepts and never answers", true, SIGHUP},
        {"SIGTERM while the refused connect's error box is open", false, SIGTERM},
        {"SIGINT while the refused connect's error box is open", false, SIGINT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(folder_ + "/Settings.ini") << "[SoundSettings]\nPushToTalk=1\n";
        TDeadPort port(c.listening);
        TProcess client(folder_ + "/orvane",
                        {"--connect", "127.0.0.1:" + std::to_string(port.Port()), "--name", "Dana"},
                        folder_ + "/orvane.out", folder_ + "/orvane.err");
        ASSERT_TRUE(Eventually([&] { return !Window().empty(); }))
            << ReadFile(folder_ + "/orvane.err");
        if (c.listening)
            std::this_thread::sleep_for(1s);  // well inside the connect's 10 s wait
        else
            ASSERT_FALSE(VisibleWindow("Error").empty()) << "no error box";
        const auto sent = std::chrono::steady_clock::now();
        client.Signal(c.signal);
        const auto status = client.Wait(30s);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - sent)
                            .count();
        std::printf("  %s: ended %lld ms after the signal\n", c.what, static_cast<long long>(ms));
        ASSERT_TRUE(status.has_value()) << "still running 30 s after the signal";
        EXPECT_EQ(*status, 0) << ReadFile(folder_ + "/orvane.err");
        EXPECT_LT(ms, 10000) << "not after the connect's own time-outs";
        const std::string settings = ReadFile(folder_ + "/Settings.ini");
        EXPECT_NE(settings.find("nMicVol="), std::string::npos) << "settings not saved:\n"
                                                                << settings;
    }
}

// Lets a paused sound server go on when the test ends, however it ends.
struct TResumeAtEnd {
    orvane::test::TPulseServer& Pulse;
    ~TResumeAtEnd() { Pulse.Resume(); }
};

TEST_F(DesktopClient, AStoppedSoundServerNeitherFreezesTheWindowNorHoldsItsEnd) {
    // PortAudio reaches the sound server through ALSA's pulse plugin, which waits for a stopped
    // server without limit: the window must neither wait for it nor be kept alive by it.
    const struct {
        const char* what;
        const char* backend;
    } cases[] = {
        {"the back end the program chooses", nullptr},
        {"PortAudio", "portaudio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(folder_ + "/Settings.ini") << "[SoundSettings]\nPushToTalk=1\n";
        const std::string grab = folder_ + "/settings.png";
        std::remove(grab.c_str());
        pulse_.Pause();
        TResumeAtEnd resume{pulse_};
        // The window draws its Settings tab (whose device lists ask the sound system) 3 s after
        // it starts; it connects and opens its sound meanwhile.
        setenv("ORVANE_GRAB_SETTINGS", grab.c_str(), 1);
        if (c.backend) setenv("ORVANE_SOUND_BACKEND", c.backend, 1);
        StartClient();
        unsetenv("ORVANE_GRAB_SETTINGS");
        unsetenv("ORVANE_SOUND_BACKEND");
        EXPECT_TRUE(Eventually([&] { return !ReadFile(grab).empty(); }))
            << "the window did not draw its Settings tab\n"
            << ReadFile(folder_ + "/orvane.err");
        std::this_thread::sleep_for(1s);
        const auto sent = std::chrono::steady_clock::now();
        client_->Signal(SIGTERM);
        const auto status = client_->Wait(30s);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - sent)
                            .count();
        std::printf("  %s, sound server stopped: ended %lld ms after SIGTERM\n", c.what,
                    static_cast<long long>(ms));
        ASSERT_TRUE(status.has_value()) << "still running 30 s after SIGTERM";
        EXPECT_EQ(*status, 0) << ReadFile(folder_ + "/orvane.err");
        const std::string settings = ReadFile(folder_ + "/Settings.ini");
        EXPECT_NE(settings.find("nMicVol="), std::string::npos) << "settings not saved:\n"
                                                                << settings;
        client_.reset();
    }
}

}  // namespace
}  // namespace orvane::app::test
