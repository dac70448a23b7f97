// The session driver against a scripted session of our own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "FakeClient.h"
#include "cli/Driver.h"

namespace orvane::cli {
namespace {

using nlohmann::json;

using testing::TFakeClient;
using testing::TTrace;

// Gathers what one driver run leaves behind: the status Run returned, every output line parsed as
// JSON, and the fake session's call trace, which the tests read after both the driver and the fake
// are gone.
struct TRun {
    std::optional<TExitStatus> status;
    std::vector<json> lines;
    TTrace trace;         // outlives the fake, which the driver frees
    int freedByRun = -1;  // destructions when Run returned

    // The session requests made, without the voice channel and end-of-life bookkeeping.
    std::vector<std::string> Requests() const {
        // Calls whose text holds "VoiceChannel", plus DoDisconnect and the fake's destructor, are
        // dropped, so a list such as {"Connect", "Disconnect"} stays exact however many
        // voice-channel calls the ticks made.
        std::vector<std::string> out;
        for (const std::string& c : trace.Calls)
            if (c.find("VoiceChannel") == std::string::npos && c != "DoDisconnect" &&
                c != "~TFakeClient")
                out.push_back(c);
        return out;
    }

    // Matching is on the "event" field only, in output order; a line without that field reads as
    // "" and is never returned for a real event name.
    std::vector<json> Events(const std::string& name) const {
        std::vector<json> out;
        for (const json& j : lines)
            if (j.value("event", "") == name) out.push_back(j);
        return out;
    }
};

// Runs the driver over a fake session with the given input lines already queued.
// The fake answers like a server; every other pull of the playback plays a frame of player 2
// whose samples hold the pull number.
TRun RunDriver(TCliOptions options, const std::vector<TLoopEvent>& input,
               std::function<void(TFakeClient&, TEventQueue&)> setup = {},
               std::function<void(TCliDriver&, TEventQueue&)> configure = {}) {
    TRun run;
    // The queue is shared with the driver. All input is posted before the driver exists, so the
    // driver takes the lines in this order, with its ticks run between them.
    auto queue = std::make_shared<TEventQueue>();
    for (const TLoopEvent& e : input) queue->Post(e);
    auto owned = std::make_unique<TFakeClient>(run.trace);
    // The raw pointer lets setup reach the fake after ownership has moved into Run; it is not
    // touched once Run has returned, because by then the driver has freed the fake.
    TFakeClient* fake = owned.get();
    fake->AnswerLikeAServer = true;
    // Odd pulls play 1920 samples all equal to the pull number, with player 2 talking; even pulls
    // play nothing. Pulls 1 to 5 give frames of 1, nothing, 3, nothing, 5, which is what the
    // recording test checks.
    fake->BeforePlayback = [](TFakeClient& f) {
        f.Playback.clear();
        f.PlaybackTalking.Clear();
        if (f.PlaybackCalls % 2 == 1) {
            f.Playback.assign(1920, static_cast<std::int16_t>(f.PlaybackCalls));
            f.PlaybackTalking.Include(2);
        }
    };
    // Setup runs before the driver is made, so flags such as FailConnect or KickOnProcess are
    // already set when Connect or ProcessMessages is called.
    if (setup) setup(*fake, *queue);
    std::ostringstream out;
    {
        // The inner scope destroys the driver before its output is parsed, so anything it writes
        // while shutting down is among the lines.
        TCliDriver driver(options, out, queue);
        if (configure) configure(driver, *queue);
        driver.OpenFiles();
        run.status = driver.Run(std::move(owned));
        // Taken right after Run and before the driver's destructor, this count tells whether Run
        // itself freed the fake, whatever way it ended.
        run.freedByRun = run.trace.Destroyed;
    }
    std::istringstream lines(out.str());
    // Each output line must be one whole JSON document: json::parse throws on anything else, and
    // that fails the test.
    for (std::string line; std::getline(lines, line);) run.lines.push_back(json::parse(line));
    return run;
}

TLoopEvent Line(std::string text) { return {TLoopEvent::Line, std::move(text)}; }

// Loopback needs no server, and a tick period of 0 lets ticks run as fast as the loop turns
// instead of waiting on real time.
TCliOptions FastOptions() {
    TCliOptions o;
    o.Loopback = true;
    o.TickMs = 0;
    return o;
}

TEST(CliDriver, CommandsBecomeRequestsAndEventsBecomeLines) {
    auto run = RunDriver(FastOptions(), {Line("create Back Room"),
                                         Line("admin s3cret"),
                                         Line("stats 2"),
                                         Line("save"),
                                         Line("password"),
                                         Line("adminpassword x"),
                                         Line("delete 3"),
                                         Line("kick 2"),
                                         Line("room 2"),
                                         {TLoopEvent::InputEnd, ""},
                                         Line("quit")});
    // The InputEnd before quit does not end the session: the quit queued after it is still obeyed,
    // giving Left and a Disconnect.
    EXPECT_EQ(run.status, TExitStatus::Left);
    EXPECT_EQ(run.freedByRun, 1);
    const std::vector<std::string> expected = {"Connect",
                                               "CreateRoom(Back Room)",
                                               "AdminLogin(s3cret)",
                                               "RequestPlayerStats(2)",
                                               "SaveServerRooms",
                                               "ChangePassword()",
                                               "ChangeAdminPassword(x)",
                                               "DeleteRoom(3)",
                                               "KickPlayer(2)",
                                               "ChangeRoom(2)",
                                               "Disconnect"};
    // Ticks run between the lines, but no other request is made.
    EXPECT_EQ(run.Requests(), expected);

    // One snapshot only, once the fake has answered Connect; the fields below are the fake
    // server's state as the driver writes it out.
    auto snapshot = run.Events("snapshot");
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0]["server"], "Fake Server");
    EXPECT_EQ(snapshot[0]["player"], 1);
    EXPECT_EQ(snapshot[0]["name"], "me");
    EXPECT_EQ(snapshot[0]["room"], 1);
    EXPECT_EQ(snapshot[0]["rooms"].size(), 2u);
    EXPECT_EQ(snapshot[0]["players"][1]["player"], 2);
    EXPECT_EQ(snapshot[0]["players"][1]["room"], 2);
    EXPECT_EQ(snapshot[0]["players"][1]["name"], "b\xEF\xBF\xBD\xEF\xBF\xBD");  // U+FFFD twice

    EXPECT_EQ(run.Events("room")[0],
              json({{"event", "room"}, {"action", "created"}, {"room", 3}, {"name", "Back Room"}}));
    EXPECT_EQ(run.Events("admin").size(), 1u);
    EXPECT_EQ(run.Events("password_changed").size(), 1u);
    EXPECT_EQ(run.Events("rooms_saved").size(), 1u);
    EXPECT_EQ(run.Events("move")[0],
              json({{"event", "move"}, {"player", 1}, {"from", 1}, {"to", 2}}));
    auto stats = run.Events("stats");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0]["idle"], "01:02:03");
    EXPECT_EQ(stats[0]["address"], "1.2.3.4");  // admin by then
    auto left = run.Events("player");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["action"], "left");
    EXPECT_EQ(left[0]["player"], 1);
    EXPECT_EQ(left[0]["room"], 2);

    // Three status changes in all, and the last one, the disconnect with its text, is the very
    // last line written.
    auto status = run.Events("status");
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(status[0]["state"], 1);
    EXPECT_EQ(status[1]["state"], 3);
    EXPECT_EQ(status[2],
              json({{"event", "status"}, {"state", 5}, {"text", "Client Disconnected"}}));
    EXPECT_EQ(run.lines.back()["event"], "status");
}

TEST(CliDriver, BadLinesAreReportedAndChangeNothing) {
    auto run = RunDriver(FastOptions(), {Line("dance"), Line("room 0"), Line("admin"), Line(""),
                                         Line("talk sideways"), Line("quit")});
    auto errors = run.Events("cli_error");
    // Five bad lines give four errors, so one of them passes without a report; none reaches the
    // session, which sees only Connect and Disconnect.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0]["text"], "unknown command dance");
    EXPECT_EQ(run.Requests(), (std::vector<std::string>{"Connect", "Disconnect"}));
    EXPECT_EQ(run.status, TExitStatus::Left);
}

TEST(CliDriver, FailedConnectIsFreedHereAndExitsOne) {
    auto run = RunDriver(FastOptions(), {Line("quit")},
                         [](TFakeClient& f, TEventQueue&) { f.FailConnect = true; });
    // A refused Connect still frees the fake inside Run, gives ConnectFailed, an error line with
    // the fake's code and text, and no snapshot.
    EXPECT_EQ(run.status, TExitStatus::ConnectFailed);
    EXPECT_EQ(run.freedByRun, 1);
    EXPECT_EQ(run.Requests(), std::vector<std::string>{"Connect"});
    EXPECT_EQ(run.Events("error")[0],
              json({{"event", "error"}, {"code", -2}, {"text", "Wrong Password"}}));
    EXPECT_EQ(run.Events("status").back()["text"], "Error Connecting");
    EXPECT_TRUE(run.Events("snapshot").empty());
}

TEST(CliDriver, SessionEndedByTheServer) {
    // The SessionData event makes the driver call ProcessMessages, during which the fake ends the
    // session; the quit queued behind it then has nothing to disconnect.
    auto run = RunDriver(FastOptions(), {{TLoopEvent::SessionData, ""}, Line("quit")},
                         [](TFakeClient& f, TEventQueue&) { f.KickOnProcess = true; });
    EXPECT_EQ(run.status, TExitStatus::EndedByServer);
    EXPECT_EQ(run.freedByRun, 1);
    // The queued quit found no session any more.
    EXPECT_EQ(run.Requests(), (std::vector<std::string>{"Connect", "ProcessMessages"}));
}

TEST(CliDriver, ASessionDroppedRightAfterTheReconnectsLoginMakesTheNextPauseLonger) {
    // With Reconnect the driver pauses and calls MakeSession after a lost connection; the first
    // fake drops on its first ProcessMessages, and so does the one MakeSession returns.
    TCliOptions options = FastOptions();
    options.Reconnect = true;
    TTrace comeback;
    auto run = RunDriver(
        options, {{TLoopEvent::SessionData, ""}},
        [](TFakeClient& f, TEventQueue&) { f.EndOnProcess = TEndReason::ConnectionLost; },
        [&comeback](TCliDriver& driver, TEventQueue& queue) {
            // The session it brings back is dropped at once; the user quits during the next
            // pause.
            driver.MakeSession = [&comeback, &queue]() -> std::unique_ptr<TClient> {
                // The made session posts its own SessionData and a Quit before it is returned, so
                // the driver processes it, loses it at once, and the Quit arrives during the
                // second pause; comeback then shows that fake freed exactly once.
                auto f = std::make_unique<TFakeClient>(comeback);
                f->AnswerLikeAServer = true;
                f->EndOnProcess = TEndReason::ConnectionLost;
                queue.Post({TLoopEvent::SessionData, ""});
                queue.Post({TLoopEvent::Quit, ""});
                return f;
            };
        });
    EXPECT_EQ(run.status, TExitStatus::Left);
    EXPECT_EQ(comeback.Destroyed, 1);
    const auto waits = run.Events("reconnecting");
    // Two pauses: one after the first session is lost and one after the comeback is lost, the
    // second one longer.
    ASSERT_EQ(waits.size(), 2u) << run.lines.size();
    // One second, then two, each spread by up to a fifth either way.
    EXPECT_GE(waits[0]["delay_ms"], 800);
    EXPECT_LE(waits[0]["delay_ms"], 1200);
    EXPECT_GE(waits[1]["delay_ms"], 1600);
    EXPECT_LE(waits[1]["delay_ms"], 2400);
}

TEST(CliDriver, SessionErrorsAreShownAndTheSessionCarriesOn) {
    auto run = RunDriver(
        FastOptions(),
        {{TLoopEvent::SessionData, ""}, {TLoopEvent::SessionData, ""}, {TLoopEvent::Quit, ""}},
        [](TFakeClient& f, TEventQueue&) {
            // Each ProcessMessages throws with this text; two SessionData events give two
            // exception lines, and the session is still there for the final Disconnect.
            f.ProcessError = "DoChangeRoom with invalid PlayerID ID=9";
        });
    auto ex = run.Events("exception");
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(ex[0]["class"], "Exception");
    EXPECT_EQ(ex[0]["text"], "DoChangeRoom with invalid PlayerID ID=9");
    EXPECT_EQ(run.status, TExitStatus::Left);
    EXPECT_EQ(run.Requests().back(), "Disconnect");
}

TEST(CliDriver, VoiceSettingsReachTheSession) {
    // These option values must show up in the session and the capture pipeline when the driver
    // asks to leave; below, input volume 0 comes out as gain 0.1, output volume 20 as 10.0, and
    // activation 15 as level 14178.
    TCliOptions o = FastOptions();
    o.Voice.InputVolume = 0;
    o.Voice.OutputVolume = 20;
    o.Voice.Activation = 15;
    o.Voice.Normalize = true;
    o.Voice.Boost = true;
    o.Voice.PushToTalk = true;
    o.Denoise = true;
    o.EchoCancel = true;
    // With no ticks and no queued input the run goes on to leave, and the BeforeDisconnect hook is
    // where the settings are read.
    o.Ticks = 0;
    double input = 0, output = 0;
    std::int32_t activation = 0;
    bool normalize = false, boost = false, ptt = false, denoise = false, echo = false;
    // Set by the configure hook before Run and read inside BeforeDisconnect, while the driver is
    // still alive.
    TCliDriver* driver = nullptr;
    // Read at the moment the driver asks to leave: the speaker's volume is the session's, the
    // rest the capture pipeline's.
    auto run = RunDriver(
        o, {},
        [&](TFakeClient& f, TEventQueue&) {
            f.BeforeDisconnect = [&](TFakeClient& s) {
                const TCapturePipeline& p = driver->Pipeline();
                input = p.InputGain();
                output = s.OutputGain;
                activation = p.ActivationLevel();
                normalize = p.Normalize();
                boost = p.Boost();
                ptt = p.PushToTalk();
                denoise = p.Denoise();
                echo = p.EchoCancel();
            };
        },
        [&](TCliDriver& d, TEventQueue&) { driver = &d; });
    EXPECT_EQ(run.status, TExitStatus::Left);
    EXPECT_NEAR(input, 0.1, 1e-12);
    EXPECT_NEAR(output, 10.0, 1e-12);
    EXPECT_EQ(activation, 14178);
    EXPECT_TRUE(normalize && boost && ptt && denoise && echo);
}

TEST(CliDriver, DenoiseKeepsSteadyNoiseFromOpeningTheGate) {
    const std::string mic = ::testing::TempDir() + "/cli_driver_noise.wav";
    {
        // Ten seconds of steady hiss with peaks near 3000.
        TWavWriter w(mic);
        // 40 frames of 1920 samples. Each sample comes from a linear congruential generator seeded
        // with 7: the top 12 bits of the state, 0 to 4095, are moved to -2048..2047 and scaled by
        // 3/2 to about -3072..3070.
        std::vector<std::int16_t> frame(1920);
        std::uint32_t state = 7;
        for (int f = 0; f < 40; ++f) {
            for (auto& v : frame) {
                state = state * 1664525u + 1013904223u;
                v = static_cast<std::int16_t>(static_cast<int>(state >> 20) - 2048) * 3 / 2;
            }
            w.Write(frame.data(), 1920);
        }
    }
    // Runs 40 ticks over the hiss file and counts the frames sent among ticks 21 to 40, that is
    // indices 20 onward.
    auto sentFrames = [&](bool denoise) {
        TCliOptions o = FastOptions();
        o.MicFile = mic;
        o.Ticks = 40;
        o.Frames = true;
        o.Voice.Activation = 6;  // threshold 2268: the hiss alone opens it
        o.Denoise = denoise;
        auto run = RunDriver(o, {}, {});
        EXPECT_EQ(run.status, TExitStatus::Left);
        int sent = 0;
        const auto frames = run.Events("frame");
        // The last five seconds: the noise estimate has long settled.
        for (std::size_t i = 20; i < frames.size(); ++i) sent += frames[i]["sent"] == true;
        return sent;
    };
    // Without denoise the gate opens on every one of those 20 frames; with denoise on none.
    EXPECT_EQ(sentFrames(false), 20);
    EXPECT_EQ(sentFrames(true), 0);
}

TEST(CliDriver, TicksSendMicrophoneFramesAndRecordThePlayback) {
    const std::string mic = ::testing::TempDir() + "/cli_driver_mic.wav";
    const std::string rec = ::testing::TempDir() + "/cli_driver_rec.wav";
    {
        // Two and a half frames whose samples hold the frame number (1, 2, 3).
        TWavWriter w(mic);
        std::vector<std::int16_t> frame(1920);
        for (std::int16_t f = 1; f <= 3; ++f) {
            std::fill(frame.begin(), frame.end(), f);
            // The third frame holds only 960 samples, yet each tick still sends 1920, so tick 3
            // starts with 3 and ticks 4 and 5, past the end of the file, start with 0.
            w.Write(frame.data(), f == 3 ? 960 : 1920);
        }
    }
    TCliOptions o = FastOptions();
    o.MicFile = mic;
    o.RecordFile = rec;
    o.Ticks = 5;
    o.Frames = true;
    o.Mute = true;
    o.Voice.PushToTalk = true;
    // The first tick is muted; then unmuted with the key down.
    auto run = RunDriver(o, {}, [](TFakeClient& f, TEventQueue& queue) {
        // After the first send the hook queues "mute off" and "talk on", so tick 1 goes out muted
        // and tick 2 onward with push-to-talk held.
        f.AfterSend = [&queue](std::size_t n) {
            if (n != 1) return;
            queue.Post({TLoopEvent::Line, "mute off"});
            queue.Post({TLoopEvent::Line, "talk on"});
        };
    });
    EXPECT_EQ(run.status, TExitStatus::Left);

    const auto& sent = run.trace.Sent;
    ASSERT_EQ(sent.size(), 5u);
    const std::int16_t firstSamples[] = {1, 2, 3, 0, 0};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].FirstSample, firstSamples[i]) << "tick " << i;
        EXPECT_EQ(sent[i].Count, 1920);
    }
    EXPECT_FALSE(sent[0].Sent);  // muted
    EXPECT_TRUE(sent[1].Sent);   // the key down

    // Tick 1 lists player 2 from the fake's first pull; tick 2 lists only the user, as the second
    // pull played nothing; tick 3 has both.
    auto frames = run.Events("frame");
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0]["tick"], 1);
    EXPECT_EQ(frames[0]["sent"], false);
    EXPECT_EQ(frames[0]["talking"], json::array({2}));
    EXPECT_EQ(frames[1]["sent"], true);
    EXPECT_EQ(frames[1]["level"], 1);                   // all samples 2: (max - min) div 2
    EXPECT_EQ(frames[1]["talking"], json::array({1}));  // the user, nobody played
    EXPECT_EQ(frames[1]["names"], json::array({"me"}));
    EXPECT_EQ(frames[2]["talking"], json::array({1, 2}));

    // One frame per tick: played frames where there were some, silence elsewhere.
    TWavReader r(rec);
    ASSERT_EQ(r.SampleCount(), 5u * 1920u);
    std::vector<std::int16_t> got(1920);
    // These follow the fake's pulls: odd pull n plays samples equal to n, and the even pulls,
    // which play nothing, are recorded as zeros.
    const std::int16_t expectedValue[] = {1, 0, 3, 0, 5};
    for (int t = 0; t < 5; ++t) {
        r.Read(got.data(), got.size());
        EXPECT_EQ(std::count(got.begin(), got.end(), expectedValue[t]), 1920) << "tick " << t;
    }
    std::remove(mic.c_str());
    std::remove(rec.c_str());
}

TEST(CliDriver, WithoutAMicrophoneNothingIsSent) {
    TCliOptions o = FastOptions();
    o.Ticks = 3;
    auto run = RunDriver(o, {});
    // Without a microphone file the ticks add no request the filter keeps, only the connect and
    // the disconnect.
    EXPECT_EQ(run.Requests(), (std::vector<std::string>{"Connect", "Disconnect"}));
    EXPECT_EQ(run.status, TExitStatus::Left);
}

TEST(CliDriver, RealTimeTicksKeepTheirPeriod) {
    // 5 ticks of 20 ms: the loop waits on the queue between ticks and still leaves on quit.
    TCliOptions o = FastOptions();
    o.TickMs = 20;
    o.Ticks = 5;
    o.Frames = true;
    auto start = std::chrono::steady_clock::now();
    // The queued "save" is handled between ticks, so the real-time waits do not hold it up.
    auto run = RunDriver(o, {Line("save")});
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.Events("frame").size(), 5u);
    EXPECT_EQ(run.Events("rooms_saved").size(), 1u);
    // The first tick is immediate, so four periods at least have passed.
    EXPECT_GE(elapsed, std::chrono::milliseconds(80));
}

}  // namespace
}  // namespace orvane::cli
