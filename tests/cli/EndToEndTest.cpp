// orvane-cli and chorvanta-server as separate programs on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "audio/CelpCodec.h"
#include "cli/Process.h"
#include "cli/Wav.h"

namespace orvane::cli::test {
namespace {

using nlohmann::json;
// Samples in one voice frame; at the 8000 Hz of the speech file one frame is 240 ms.
constexpr std::size_t FrameSamples = 1920;
using TFrame = std::vector<std::int16_t>;

// Returns a predicate for WaitFor: the line's "event" must equal event, and each given field must
// be present with an equal value. Fields not named are ignored; with no fields only the event name
// counts.
auto IsEvent(const std::string& event, json fields = json::object()) {
    return [event, fields](const json& j) {
        if (j.value("event", "") != event) return false;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            if (!j.contains(it.key()) || j[it.key()] != it.value()) return false;
        return true;
    };
}

// Cuts a WAV file into whole frames until AtEnd; each frame starts as 1920 zeros before Read fills
// it.
std::vector<TFrame> ReadFrames(const std::string& path) {
    TWavReader r(path);
    std::vector<TFrame> frames;
    while (!r.AtEnd()) {
        frames.emplace_back(FrameSamples);
        r.Read(frames.back().data(), FrameSamples);
    }
    return frames;
}

// Only exact zeros count, so quiet but nonzero decoder output is not silence.
bool IsSilent(const TFrame& f) {
    return std::all_of(f.begin(), f.end(), [](std::int16_t s) { return s == 0; });
}

// Speech made at test time: two frames of digital silence (which the gate does not send, so the
// listener has long opened its voice channel when the first spoken frame arrives), then a
// sentence as 8000 Hz 16-bit mono.
std::string MakeSpeech(const std::string& folder) {
    // All three files go in the test's own folder: the synthesis, its 8000 Hz conversion and the
    // result with silence in front.
    const std::string raw = folder + "/speech_raw.wav";
    const std::string speech = folder + "/speech_8k.wav";
    const std::string out = folder + "/speech.wav";
    // command -v fails when either tool is not on the PATH, so a missing tool is reported by name
    // rather than as a failed synthesis.
    if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0)
        throw std::runtime_error("espeak-ng and sox are needed to make the speech sample");
    // espeak-ng writes the sentence and sox converts it to 8000 Hz, one channel, 16-bit samples;
    // the paths sit in single quotes for the shell.
    const std::string make = "espeak-ng -w '" + raw +
                             "' 'Testing one two three, can you hear me' && sox '" + raw +
                             "' -r 8000 -c 1 -b 16 '" + speech + "'";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("cannot make speech: " + make);
    TWavReader in(speech);
    TWavWriter w(out);
    // A null buffer here is how the two frames of zeros are written ahead of the speech.
    w.Write(nullptr, 2 * FrameSamples);
    // The whole converted sentence is read at once and appended after the silence.
    std::vector<std::int16_t> all(static_cast<std::size_t>(in.SampleCount()));
    in.Read(all.data(), all.size());
    w.Write(all.data(), all.size());
    return out;
}

// The frames as the far end hears them: each sent frame encoded and decoded in order by one
// encoder and one decoder, as the sender's and the listener's codecs do.
std::vector<TFrame> ThroughCodec(const std::vector<TFrame>& frames) {
    // One encoder and one decoder serve all frames in order, so whatever they carry from frame to
    // frame matches the sender's and the listener's codecs.
    const auto encoder = MakeCelpCodec(TCodeDirection::Encode);
    const auto decoder = MakeCelpCodec(TCodeDirection::Decode);
    std::vector<TFrame> out;
    for (const TFrame& f : frames) {
        std::uint8_t coded[TVoiceCodec::CodedBytes];
        // Each frame codes to 144 bytes and decodes to 1920 samples, 3840 bytes.
        EXPECT_EQ(encoder->Code(reinterpret_cast<const std::uint8_t*>(f.data()), coded), 144u);
        TFrame d(FrameSamples, 0);
        EXPECT_EQ(decoder->Code(coded, reinterpret_cast<std::uint8_t*>(d.data())),
                  FrameSamples * 2);
        out.push_back(std::move(d));
    }
    return out;
}

// The microphone frames the sender reported as sent, in order.
std::vector<TFrame> SentFrames(const TCliProcess& sender, const std::vector<TFrame>& mic) {
    // Ticks count from 1, so tick k carries mic frame k - 1, and a tick past the end of the file
    // stands for a frame of zeros. Example: a frame event with tick 3 and sent true adds mic[2].
    std::vector<TFrame> sent;
    for (const json& f : sender.Events("frame")) {
        if (!f["sent"].get<bool>()) continue;
        const std::size_t tick = f["tick"].get<std::size_t>();
        sent.push_back(tick <= mic.size() ? mic[tick - 1] : TFrame(FrameSamples, 0));
    }
    return sent;
}

// Index of the first frame with any nonzero sample, or frames.size() when every frame is silent.
std::size_t FirstVoiced(const std::vector<TFrame>& frames) {
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (!IsSilent(frames[i])) return i;
    return frames.size();
}

class CliEndToEnd : public ::testing::Test {
  protected:
    // Each test gets its own temporary folder for speech, recordings and password files.
    void SetUp() override { folder_ = MakeTempFolder("e2e"); }
    std::string folder_;
};

TEST_F(CliEndToEnd, LoopbackGivesTheInputBackThreeFramesLater) {
    const std::string mic = MakeSpeech(folder_);
    const std::string rec = folder_ + "/loop.wav";
    const auto micFrames = ReadFrames(mic);
    // Ten ticks past the speech, so the echoes of the last frames, three ticks late, are still
    // recorded.
    const int ticks = static_cast<int>(micFrames.size()) + 10;
    TCliProcess cli({"--loopback", "--name", "echo", "--mic", mic, "--record", rec, "--tick", "0",
                     "--ticks", std::to_string(ticks), "--activation", "0", "--frames"});
    ASSERT_EQ(cli.Finish(), 0) << cli.ErrorText();
    EXPECT_EQ(cli.Events("status").front()["text"], "Connected to loopback");

    const auto played = ReadFrames(rec);
    ASSERT_EQ(played.size(), static_cast<std::size_t>(ticks));
    const auto frames = cli.Events("frame");
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(ticks));
    // The expected echo: frame k comes back at tick k + 3 when it was sent, else silence.
    std::vector<TFrame> sent = SentFrames(cli, micFrames);
    // At most two frames may be held back: the two frames of digital silence in front of the
    // speech.
    ASSERT_GE(sent.size(), micFrames.size() - 2) << "the gate held back spoken frames";
    const auto decoded = ThroughCodec(sent);
    std::size_t next = 0;
    for (int t = 0; t < ticks; ++t) {
        // Tick t plays tick t - 3's frame only if that frame was sent; decoded frames are used in
        // order, one per echo, and player 1 must be listed as talking then.
        const bool echo = t >= 3 && frames[t - 3]["sent"].get<bool>();
        if (echo) {
            EXPECT_EQ(played[t], decoded[next++]) << "tick " << t;
            EXPECT_NE(std::find(frames[t]["talking"].begin(), frames[t]["talking"].end(), 1),
                      frames[t]["talking"].end());
        } else {
            EXPECT_TRUE(IsSilent(played[t])) << "tick " << t;
        }
    }
    // Every frame that went out came back, none left over.
    EXPECT_EQ(next, decoded.size());
}

TEST_F(CliEndToEnd, VoiceReachesTheOtherPlayerFrameForFrame) {
    TServerProcess server;
    const std::string mic = MakeSpeech(folder_);
    const std::string rec = folder_ + "/heard.wav";
    TCliProcess bob(server.ClientArgs("bob", {"--record", rec, "--frames"}));
    bob.WaitForEvent("snapshot");
    const auto micFrames = ReadFrames(mic);
    // Six ticks past the speech for alice, so her last frames leave before she quits.
    const int aliceTicks = static_cast<int>(micFrames.size()) + 6;
    TCliProcess alice(server.ClientArgs("alice", {"--mic", mic, "--activation", "0", "--frames",
                                                  "--ticks", std::to_string(aliceTicks)}));
    ASSERT_EQ(alice.Finish(), 0) << alice.ErrorText();
    const int aliceId = alice.OwnPlayer();
    // bob must see alice leave first; then, waiting until five ticks after the frame event read
    // next, the buffered frames have had time to play.
    bob.WaitFor(IsEvent("player", {{"action", "left"}, {"player", aliceId}}));
    // A few more frames so that everything buffered has been played.
    const int lastTick = bob.WaitForEvent("frame")["tick"];
    bob.WaitFor(IsEvent("frame", {{"tick", lastTick + 5}}));
    // SIGINT leaves as cleanly as quit, and the recording is complete.
    bob.Process().Signal(SIGINT);
    ASSERT_EQ(bob.Finish(), 0) << bob.ErrorText();
    EXPECT_EQ(bob.Events("status").back()["text"], "Client Disconnected");

    // What bob should hear: alice's sent frames passed through one codec pair.
    const auto expected = ThroughCodec(SentFrames(alice, micFrames));
    ASSERT_GE(expected.size(), micFrames.size() - 2);
    const auto heard = ReadFrames(rec);
    const auto bobFrames = bob.Events("frame");
    // bob records one frame per tick, so recorded frame i and frame event i belong together.
    ASSERT_EQ(heard.size(), bobFrames.size());
    // Aligned on the first voiced frame (the buffering delay depends on when each side's
    // clock ticks), the recording is the decoded stream, frame for frame, then silence.
    const std::size_t start = FirstVoiced(heard);
    // All expected frames must fit in the recording after the first voiced one.
    ASSERT_LE(start + expected.size(), heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const bool voiced = i >= start && i < start + expected.size();
        if (voiced) {
            EXPECT_EQ(heard[i], expected[i - start]) << "frame " << i - start;
            EXPECT_EQ(bobFrames[i]["talking"], json::array({aliceId})) << "tick " << i;
            EXPECT_EQ(bobFrames[i]["names"], json::array({"alice"})) << "tick " << i;
        } else {
            EXPECT_TRUE(IsSilent(heard[i])) << "frame " << i;
            EXPECT_EQ(bobFrames[i]["talking"], json::array()) << "tick " << i;
        }
    }

    // The buffering delay: a fresh receive buffer plays the first datagram on the third pull
    // after it arrived. Both programs stamp their frames with the same monotonic clock; a pull
    // that fell between alice's tick and the datagram's arrival (a busy machine can stretch
    // that) adds one.
    double sentAt = -1;
    // sentAt is the ms stamp of alice's first sent frame; it stays -1 if none was sent.
    for (const json& f : alice.Events("frame")) {
        if (f["sent"].get<bool>()) {
            sentAt = f["ms"];
            break;
        }
    }
    int pullsAfter = 0;
    // Counts bob's pulls, up to and including the one that played the first voiced frame, whose
    // stamp is later than sentAt.
    for (std::size_t i = 0; i <= start; ++i) {
        if (bobFrames[i]["ms"].get<double>() > sentAt) ++pullsAfter;
    }
    EXPECT_TRUE(pullsAfter == 3 || pullsAfter == 4) << pullsAfter;
}

// ann becomes admin and ben stays a user; each step waits for the event at the side that must see
// it, so the next command never races the last.
TEST_F(CliEndToEnd, RoomsAdministrationAndStatistics) {
    TServerProcess server;
    TCliProcess admin(server.ClientArgs("ann"));
    const json annSnap = admin.WaitForEvent("snapshot");
    EXPECT_EQ(annSnap["server"], "Test Server");
    TCliProcess user(server.ClientArgs("ben"));
    const json benSnap = user.WaitForEvent("snapshot");
    ASSERT_EQ(benSnap["players"].size(), 2u);
    const int ann = admin.OwnPlayer(), ben = user.OwnPlayer();
    const int lobby = benSnap["room"];
    admin.WaitFor(IsEvent("player", {{"action", "joined"}, {"player", ben}, {"name", "ben"}}));

    // Not yet an admin: refused like anyone else.
    user.Send("create Nope");
    // Refusals come back as error lines carrying the server's code and text.
    user.WaitFor(IsEvent("error", {{"code", -100}, {"text", "You are not an admin"}}));
    admin.Send("admin wrong");
    admin.WaitFor(IsEvent("error", {{"code", -101}, {"text", "Wrong admin password"}}));
    admin.Send("admin adminpw");
    admin.WaitForEvent("admin");

    admin.Send("create Back Room");
    // The room number is whatever the server gives; later commands use this value.
    const int back =
        admin.WaitFor(IsEvent("room", {{"action", "created"}, {"name", "Back Room"}}))["room"];
    user.WaitFor(IsEvent("room", {{"action", "created"}, {"room", back}}));
    admin.Send("create Back Room");
    // A second room with the same name is refused with code -111.
    admin.WaitFor(IsEvent("error", {{"code", -111}}));

    user.Send("room " + std::to_string(back));
    admin.WaitFor(IsEvent("move", {{"player", ben}, {"from", lobby}, {"to", back}}));
    user.WaitFor(IsEvent("move", {{"player", ben}, {"to", back}}));
    admin.Send("delete " + std::to_string(back));
    // ben is inside the room, so the delete is refused.
    admin.WaitFor(IsEvent(
        "error", {{"code", -121}, {"text", "Cannot delete this room because it is not empty"}}));
    // A room number not made in this test is refused with code -50.
    user.Send("room 77");
    user.WaitFor(IsEvent("error", {{"code", -50}}));

    // Statistics: the address only for an admin, every counter raw and as text.
    admin.Send("stats " + std::to_string(ben));
    const json s = admin.WaitForEvent("stats");
    EXPECT_EQ(s["player"], ben);
    EXPECT_EQ(s["name"], "ben");
    // As admin, ann sees ben's address and a port.
    EXPECT_EQ(s["address"], "127.0.0.1");
    EXPECT_TRUE(s.contains("port"));
    for (const char* key : {"connected", "idle", "ping", "packet_loss_text", "tcp_bytes_sent_text",
                            "udp_packets_received_text"})
        EXPECT_TRUE(s.contains(key)) << key;
    user.Send("stats " + std::to_string(ann));
    const json s2 = user.WaitForEvent("stats");
    EXPECT_EQ(s2["name"], "ann");
    // ben is no admin: the address reads "N/A" and there is no port field.
    EXPECT_EQ(s2["address"], "N/A");
    EXPECT_FALSE(s2.contains("port"));
    // A player number with no player behind it here gives code -60.
    user.Send("stats 200");
    user.WaitFor(IsEvent("error", {{"code", -60}}));

    user.Send("room " + std::to_string(lobby));
    admin.WaitFor(IsEvent("move", {{"player", ben}, {"to", lobby}}));
    // With ben back in the lobby the room is empty, the delete goes through, and both sides see
    // it.
    admin.Send("delete " + std::to_string(back));
    admin.WaitFor(IsEvent("room", {{"action", "deleted"}, {"room", back}, {"name", "Back Room"}}));
    user.WaitFor(IsEvent("room", {{"action", "deleted"}, {"room", back}}));

    // A kick ends the other session from the server's side: exit status 3.
    admin.Send("kick " + std::to_string(ben));
    admin.WaitFor(IsEvent("player", {{"action", "left"}, {"player", ben}}));
    // The kicked client exits with 3 and its last status has state 5.
    EXPECT_EQ(user.Finish(), 3);
    EXPECT_EQ(user.Events("status").back()["state"], 5);

    admin.Send("quit");
    EXPECT_EQ(admin.Finish(), 0);
}

// Entry and admin passwords change while the server runs; the old ones stop working, and an empty
// entry password lets anyone in.
TEST_F(CliEndToEnd, PasswordChanges) {
    TServerProcess::TSettings settings;
    settings.Password = "entry";
    TServerProcess server(settings);

    TCliProcess wrong(server.ClientArgs("eve", {"--password", "guess"}));
    // A wrong password ends the client with exit status 1 before any snapshot.
    EXPECT_EQ(wrong.Finish(), 1);
    EXPECT_EQ(wrong.Events("error").at(0),
              json({{"event", "error"}, {"code", -2}, {"text", "Wrong Password"}}));
    EXPECT_EQ(wrong.Events("status").back()["text"], "Error Connecting");

    const std::string pwFile = folder_ + "/pw";
    // The file holds the password with a trailing newline, as a text file written by hand would.
    std::ofstream(pwFile) << "entry\n";
    TCliProcess admin(server.ClientArgs("ann", {"--password-file", pwFile}));
    admin.WaitForEvent("snapshot");
    admin.Send("admin adminpw");
    admin.WaitForEvent("admin");
    admin.Send("password newentry");
    admin.WaitForEvent("password_changed");
    admin.Send("adminpassword newadmin");
    admin.WaitForEvent("password_changed");

    // After the change the old entry password is refused with exit status 1, and the new one lets
    // a client in.
    TCliProcess old(server.ClientArgs("old", {"--password", "entry"}));
    EXPECT_EQ(old.Finish(), 1);
    TCliProcess fresh(server.ClientArgs("new", {"--password", "newentry"}));
    fresh.WaitForEvent("snapshot");
    // A password on the command line does not stay readable by other local users.
    const std::string cmdline =
        ReadFile("/proc/" + std::to_string(fresh.Process().Pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("--password"), std::string::npos);
    EXPECT_EQ(cmdline.find("newentry"), std::string::npos);
    // The old admin password is refused too; only the new one grants admin.
    fresh.Send("admin adminpw");
    fresh.WaitFor(IsEvent("error", {{"code", -101}}));
    fresh.Send("admin newadmin");
    fresh.WaitForEvent("admin");
    // An empty password opens the server.
    fresh.Send("password");
    fresh.WaitForEvent("password_changed");
    TCliProcess open(server.ClientArgs("anyone"));
    open.WaitForEvent("snapshot");
}

TEST_F(CliEndToEnd, SavedRoomsSurviveARestart) {
    // Stop and Start on the same server object restart the program; the room saved before the stop
    // must be in the next snapshot.
    TServerProcess server;
    {
        TCliProcess admin(server.ClientArgs("ann"));
        admin.WaitForEvent("snapshot");
        admin.Send("admin adminpw");
        admin.WaitForEvent("admin");
        admin.Send("create Kept");
        admin.WaitFor(IsEvent("room", {{"name", "Kept"}}));
        admin.Send("save");
        admin.WaitForEvent("rooms_saved");
        admin.Send("quit");
        EXPECT_EQ(admin.Finish(), 0);
    }
    server.Stop();
    server.Start();
    TCliProcess later(server.ClientArgs("later"));
    const json snap = later.WaitForEvent("snapshot");
    bool kept = false;
    // The room is looked for by name, not by number.
    for (const json& r : snap["rooms"]) kept = kept || r["name"] == "Kept";
    EXPECT_TRUE(kept) << snap.dump();
}

TEST_F(CliEndToEnd, FullServerRefusesTheNextPlayer) {
    TServerProcess::TSettings settings;
    // With room for one player, the second client is refused at connect and exits with 1.
    settings.MaxPlayers = 1;
    TServerProcess server(settings);
    TCliProcess first(server.ClientArgs("first"));
    first.WaitForEvent("snapshot");
    TCliProcess second(server.ClientArgs("second"));
    EXPECT_EQ(second.Finish(), 1);
    EXPECT_EQ(second.Events("error").at(0),
              json({{"event", "error"}, {"code", -1}, {"text", "Server is full"}}));
}

TEST_F(CliEndToEnd, KilledClientIsSeenLeaving) {
    TServerProcess server;
    TCliProcess stays(server.ClientArgs("stays"));
    stays.WaitForEvent("snapshot");
    TCliProcess dies(server.ClientArgs("dies"));
    dies.WaitForEvent("snapshot");
    const int id = dies.OwnPlayer();
    stays.WaitFor(IsEvent("player", {{"action", "joined"}, {"player", id}}));
    dies.Process().Signal(SIGKILL);
    // Finish reports a death by signal as 128 plus its number. The killed client says no goodbye,
    // yet the server still reports it leaving.
    EXPECT_EQ(dies.Finish(), 128 + SIGKILL);
    stays.WaitFor(IsEvent("player", {{"action", "left"}, {"player", id}}));
}

TEST_F(CliEndToEnd, EndOfInputKeepsTheSessionAndSigtermLeaves) {
    TServerProcess server;
    TCliProcess watcher(server.ClientArgs("watcher"));
    watcher.WaitForEvent("snapshot");
    TCliProcess quiet(server.ClientArgs("quiet"));
    // Standard input is closed before the session is even up.
    quiet.Process().CloseInput();
    quiet.WaitForEvent("snapshot");
    const int id = quiet.OwnPlayer();
    // Still there after its input has ended: a later stats request finds it.
    watcher.Send("stats " + std::to_string(id));
    EXPECT_EQ(watcher.WaitForEvent("stats")["name"], "quiet");
    quiet.Process().Signal(SIGTERM);
    // SIGTERM leaves with exit status 0, and the watcher sees the player go.
    EXPECT_EQ(quiet.Finish(), 0);
    watcher.WaitFor(IsEvent("player", {{"action", "left"}, {"player", id}}));
}

TEST_F(CliEndToEnd, ConnectFailuresAndBadArguments) {
    // A port that is bound but not listening refuses connections, and nobody else can take it.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    TCliProcess refused(
        {"--server", "127.0.0.1", "--port", std::to_string(ntohs(addr.sin_port)), "--name", "x"});
    EXPECT_EQ(refused.Finish(), 1);
    // The refusal is reported with code -10061.
    EXPECT_EQ(refused.Events("error").at(0)["code"], -10061);
    ::close(holder);

    // A microphone file that is no sound file is refused before anything is tried.
    const std::string text = folder_ + "/notes.wav";
    // Text under a .wav name: exit status 2 and a message on the error stream.
    std::ofstream(text) << "not a sound file, but long enough to look for a header in it";
    TCliProcess badMic({"--loopback", "--mic", text});
    EXPECT_EQ(badMic.Finish(), 2);
    EXPECT_NE(badMic.ErrorText().find("not a sound file that can be read"), std::string::npos)
        << badMic.ErrorText();
    // Neither a server nor --loopback: exit status 2 and not one output line.
    TCliProcess noTarget({"--name", "x"});
    EXPECT_EQ(noTarget.Finish(), 2);
    EXPECT_TRUE(noTarget.Lines().empty());
}

}  // namespace
}  // namespace orvane::cli::test

namespace orvane::cli::test {
namespace {

// A minute of a steady tone: speech enough for any wait.
std::string MakeTone(const std::string& folder) {
    const std::string path = folder + "/tone.wav";
    TWavWriter w(path);
    // 60 seconds at 8000 samples a second, 480000 samples of a 440 Hz sine at amplitude 8000.
    std::vector<std::int16_t> s(8000 * 60);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265 * 440 * i / 8000.0));
    w.Write(s.data(), s.size());
    return path;
}

}  // namespace

TEST_F(CliEndToEnd, ReconnectComesBackIntoItsRoomAfterARestartAndIsHeard) {
    TServerProcess server;
    // --reconnect makes alice come back after the server goes away; the tone keeps her talking the
    // whole time.
    TCliProcess alice(server.ClientArgs(
        "alice", {"--reconnect", "--mic", MakeTone(folder_), "--activation", "0"}));
    alice.WaitForEvent("snapshot");
    alice.Send("admin adminpw");
    alice.WaitForEvent("admin");
    alice.Send("create Kept");
    const int kept = alice.WaitFor(IsEvent("room", {{"name", "Kept"}}))["room"];
    alice.Send("save");
    alice.WaitForEvent("rooms_saved");
    alice.Send("room " + std::to_string(kept));
    alice.WaitFor(IsEvent("move", {{"to", kept}}));

    // Stopping the server ends alice's session with a reason and reconnect true, and a pause is
    // announced before the server is started again.
    server.Stop();
    alice.WaitFor(
        IsEvent("ended", {{"reason", "The server shut down or restarted"}, {"reconnect", true}}));
    // One second, spread by up to a fifth either way.
    const int pause = alice.WaitForEvent("reconnecting")["delay_ms"];
    EXPECT_GE(pause, 800);
    EXPECT_LE(pause, 1200);
    server.Start();
    // The snapshot after the comeback carries alice's new player number and the saved room, found
    // by its name.
    const json back = alice.WaitForEvent("snapshot");
    int keptNow = 0;
    for (const json& r : back["rooms"])
        if (r["name"] == "Kept") keptNow = r["room"];
    ASSERT_NE(keptNow, 0) << back.dump();
    const int aliceNow = back["player"];
    // Back on the server, alice moves herself into the room she was in before.
    alice.WaitFor(IsEvent("move", {{"player", aliceNow}, {"to", keptNow}}));

    // A peer in that room hears her.
    TCliProcess bob(server.ClientArgs("bob", {"--frames", "--reconnect"}));
    bob.WaitForEvent("snapshot");
    bob.Send("room " + std::to_string(keptNow));
    // bob, in the same room, must get a frame whose talking list is alice alone.
    bob.WaitFor([&](const json& j) {
        return j.value("event", "") == "frame" && j["talking"] == json::array({aliceNow});
    });

    // A kick is no reason to come back (admin rights are the old session's: asked for anew).
    alice.Send("admin adminpw");
    alice.WaitForEvent("admin");
    alice.Send("kick " + std::to_string(bob.OwnPlayer()));
    // A kick ends bob's session with reconnect false: exit status 3 and no reconnecting line.
    bob.WaitFor(IsEvent(
        "ended", {{"reason", "You were removed from the server (kicked)"}, {"reconnect", false}}));
    EXPECT_EQ(bob.Finish(), 3);
    EXPECT_TRUE(bob.Events("reconnecting").empty());
    alice.Send("quit");
    EXPECT_EQ(alice.Finish(), 0);
}

}  // namespace orvane::cli::test
