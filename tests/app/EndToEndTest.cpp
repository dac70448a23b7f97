// The desktop client as a user runs it: the orvane program on a private X server with a private
// sound server (microphone and speaker are FIFOs), connected to the reference server, with a
// headless player beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/device/PulseServer.h"
#include "cli/Process.h"
#include "cli/Wav.h"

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

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A private X server on a free display number; it fails the test loudly when it cannot start.
class TXServer {
  public:
    TXServer() {
        for (int n = 120; n < 200; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
            display_ = ":" + std::to_string(n);
            process_ = std::make_unique<TProcess>(
                "/usr/bin/Xvfb",
                std::vector<std::string>{display_, "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                         "-noreset"},
                "/dev/null", "/dev/null");
            // Another test may have taken the number at the same moment: the server is ours only
            // when its lock file names our child.
            const bool ours = Eventually(
                [&] {
                    return access(socket.c_str(), F_OK) == 0 &&
                           std::atoi(ReadFile(lock).c_str()) == process_->Pid();
                },
                5s);
            if (ours) return;
            process_.reset();
        }
        throw std::runtime_error("no private X server could be started (is Xvfb installed?)");
    }
    const std::string& Display() const { return display_; }

  private:
    std::string display_;
    std::unique_ptr<TProcess> process_;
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

    // A second copy refuses to run.
    TProcess second(folder_ + "/orvane", {}, folder_ + "/second.out", folder_ + "/second.err");
    EXPECT_TRUE(Eventually([&] {
        return ReadFile(folder_ + "/second.err").find("Program is already running") !=
               std::string::npos;
    }));
    second.Signal(SIGKILL);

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

}  // namespace
}  // namespace orvane::app::test
