// The session driver against a scripted session of our own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Driver.h"

namespace orvane::cli {
namespace {

using nlohmann::json;

// What the fake saw; outlives the fake, which frees itself.
struct TFakeLog {
    std::vector<std::string> calls;
    std::vector<std::int16_t> firstSamples;       // first sample of each SendVoice frame
    std::vector<std::pair<bool, bool>> gateArgs;  // (muted, keyDown) per SendVoice
    int destroyed = 0;
    bool failConnect = false;
    bool throwInProcess = false;
    bool endOnProcess = false;  // ProcessMessages reports the own player as kicked
    bool sendResult = true;
    // Lines queued right after the n-th SendVoice (1-based), to act between ticks.
    std::map<std::size_t, std::vector<std::string>> linesAfterSend;
    std::shared_ptr<TEventQueue> queue;
};

class TFakeClient : public TClient {
  public:
    explicit TFakeClient(std::shared_ptr<TFakeLog> log) : log_(std::move(log)) {}
    ~TFakeClient() override {
        BeginDestroy();
        ++log_->destroyed;
    }

    void OpenVoiceChannels() override {}
    void OpenVoiceChannel(PlayerId) override {}
    void CloseVoiceChannel(PlayerId) override {}
    void CloseVoiceChannels() override {}
    bool SendVoice(const std::int16_t* samples, int byteCount, bool muted, bool keyDown) override {
        Log("SendVoice " + std::to_string(byteCount));
        log_->firstSamples.push_back(samples[0]);
        log_->gateArgs.emplace_back(muted, keyDown);
        MeasureLevel(samples, byteCount);
        for (const auto& line : log_->linesAfterSend[log_->firstSamples.size()])
            log_->queue->Post({TLoopEvent::Line, line});
        return log_->sendResult && !muted;
    }
    void GetPlayback(const std::int16_t*& buffer, int& byteCount, TPlayerSet& talking) override {
        ++pulls_;
        // Every other pull plays a frame of player 2 whose samples hold the pull number.
        if (pulls_ % 2 == 1) {
            play_.assign(1920, static_cast<std::int16_t>(pulls_));
            buffer = play_.data();
            byteCount = 3840;
            talking.Include(2);
        } else {
            buffer = nullptr;
            byteCount = 0;
        }
    }
    void ChangeRoom(RoomId room) override {
        Log("ChangeRoom " + std::to_string(room));
        DoChangeRoom(OwnPlayerId, room);
    }
    void Connect() override {
        Log("Connect");
        ReportStatus(ssConnecting, "Connecting to fake");
        if (log_->failConnect) {
            ReportError(-2, "Wrong Password");
            ReportStatus(ssDisconnected, "Error Connecting");
            return;
        }
        BitsPerSample = 16;
        SampleRate = 8000;
        FrameBytes = 3840;
        HangFrames = 4;
        ServerName = "Fake Server";
        OwnPlayerId = 1;
        OwnRoomId = 1;
        DoAddRoom(1, "Lobby");
        DoAddRoom(2, "Back");
        DoAddPlayer(1, 1, "me");
        DoAddPlayer(2, 2, std::string("b\xe9\xff", 3));  // not UTF-8
        ReportStatus(ssConnected, "Connected to fake");
        Connected = true;
    }
    void Disconnect() override {
        Log("Disconnect");
        PlayerLeft(OwnPlayerId);
    }
    void ProcessMessages() override {
        Log("ProcessMessages");
        if (log_->throwInProcess) throw Exception("DoChangeRoom with invalid PlayerID ID=9");
        if (log_->endOnProcess) PlayerLeft(OwnPlayerId);
    }
    void CreateRoom(const std::string& name) override {
        Log("CreateRoom " + name);
        RoomCreated(3, name);
    }
    void DeleteRoom(RoomId room) override { Log("DeleteRoom " + std::to_string(room)); }
    void KickPlayer(PlayerId player) override { Log("KickPlayer " + std::to_string(player)); }
    void ChangePassword(const std::string& pw) override {
        Log("ChangePassword " + pw);
        PasswordChanged();
    }
    void ChangeAdminPassword(const std::string& pw) override { Log("ChangeAdminPassword " + pw); }
    void AdminLogin(const std::string& pw) override {
        Log("AdminLogin " + pw);
        AdminGranted();
    }
    void RequestPlayerStats(PlayerId player) override {
        Log("RequestPlayerStats " + std::to_string(player));
        TPlayerStatsReply r;
        r.PlayerId = player;
        r.IdleMs = 3723000;
        r.Address = "1.2.3.4";
        PlayerStatsReceived(r);
    }
    void SaveServerRooms() override {
        Log("SaveServerRooms");
        RoomsSaved();
    }

  private:
    void Log(std::string s) { log_->calls.push_back(std::move(s)); }
    std::shared_ptr<TFakeLog> log_;
    int pulls_ = 0;
    std::vector<std::int16_t> play_;
};

struct TRun {
    int status = -1;
    std::vector<json> lines;
    std::shared_ptr<TFakeLog> log = std::make_shared<TFakeLog>();

    std::vector<json> Events(const std::string& name) const {
        std::vector<json> out;
        for (const json& j : lines)
            if (j.value("event", "") == name) out.push_back(j);
        return out;
    }
};

// Runs the driver over a fake session with the given input lines already queued.
TRun RunDriver(TCliOptions options, const std::vector<TLoopEvent>& input,
               std::function<void(TFakeLog&)> setup = {}) {
    TRun run;
    if (setup) setup(*run.log);
    auto queue = std::make_shared<TEventQueue>();
    run.log->queue = queue;
    for (const TLoopEvent& e : input) queue->Post(e);
    std::ostringstream out;
    {
        TCliDriver driver(options, out, queue);
        driver.OpenFiles();
        run.status = driver.Run(new TFakeClient(run.log));
    }
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) run.lines.push_back(json::parse(line));
    return run;
}

TLoopEvent Line(std::string text) { return {TLoopEvent::Line, std::move(text)}; }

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
    EXPECT_EQ(run.status, ExitLeft);
    EXPECT_EQ(run.log->destroyed, 1);
    const std::vector<std::string> expected = {"Connect",
                                               "CreateRoom Back Room",
                                               "AdminLogin s3cret",
                                               "RequestPlayerStats 2",
                                               "SaveServerRooms",
                                               "ChangePassword ",
                                               "ChangeAdminPassword x",
                                               "DeleteRoom 3",
                                               "KickPlayer 2",
                                               "ChangeRoom 2",
                                               "Disconnect"};
    // Ticks run between the lines, but no other request is made.
    EXPECT_EQ(run.log->calls, expected);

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
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0]["text"], "unknown command dance");
    EXPECT_EQ(run.log->calls, (std::vector<std::string>{"Connect", "Disconnect"}));
    EXPECT_EQ(run.status, ExitLeft);
}

TEST(CliDriver, FailedConnectIsFreedHereAndExitsOne) {
    auto run = RunDriver(FastOptions(), {Line("quit")}, [](TFakeLog& l) { l.failConnect = true; });
    EXPECT_EQ(run.status, ExitConnectFailed);
    EXPECT_EQ(run.log->destroyed, 1);
    EXPECT_EQ(run.log->calls, std::vector<std::string>{"Connect"});
    EXPECT_EQ(run.Events("error")[0],
              json({{"event", "error"}, {"code", -2}, {"text", "Wrong Password"}}));
    EXPECT_EQ(run.Events("status").back()["text"], "Error Connecting");
    EXPECT_TRUE(run.Events("snapshot").empty());
}

TEST(CliDriver, SessionEndedByTheServer) {
    auto run = RunDriver(FastOptions(), {{TLoopEvent::SessionData, ""}, Line("quit")},
                         [](TFakeLog& l) { l.endOnProcess = true; });
    EXPECT_EQ(run.status, ExitEndedByServer);
    EXPECT_EQ(run.log->destroyed, 1);
    // The queued quit found no session any more.
    EXPECT_EQ(run.log->calls, (std::vector<std::string>{"Connect", "ProcessMessages"}));
}

TEST(CliDriver, SessionErrorsAreShownAndTheSessionCarriesOn) {
    auto run = RunDriver(
        FastOptions(),
        {{TLoopEvent::SessionData, ""}, {TLoopEvent::SessionData, ""}, {TLoopEvent::Quit, ""}},
        [](TFakeLog& l) { l.throwInProcess = true; });
    auto ex = run.Events("exception");
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(ex[0]["class"], "Exception");
    EXPECT_EQ(ex[0]["text"], "DoChangeRoom with invalid PlayerID ID=9");
    EXPECT_EQ(run.status, ExitLeft);
    EXPECT_EQ(run.log->calls.back(), "Disconnect");
}

// Reads the voice settings at the moment the driver asks to leave.
class TPeekClient : public TFakeClient {
  public:
    TPeekClient(std::shared_ptr<TFakeLog> log, std::function<void(TClient&)> peek)
        : TFakeClient(std::move(log)), peek_(std::move(peek)) {}
    void Disconnect() override {
        peek_(*this);
        TFakeClient::Disconnect();
    }

  private:
    std::function<void(TClient&)> peek_;
};

TEST(CliDriver, VoiceSettingsReachTheSession) {
    TCliOptions o = FastOptions();
    o.Voice.InputVolume = 0;
    o.Voice.OutputVolume = 20;
    o.Voice.Activation = 15;
    o.Voice.Normalize = true;
    o.Voice.Boost = true;
    o.Voice.PushToTalk = true;
    o.Ticks = 0;
    std::ostringstream out;
    TCliDriver driver(o, out, std::make_shared<TEventQueue>());
    double input = 0, output = 0;
    std::int32_t activation = 0;
    bool normalize = false, boost = false, ptt = false;
    int status = driver.Run(new TPeekClient(std::make_shared<TFakeLog>(), [&](TClient& s) {
        input = s.InputGain;
        output = s.OutputGain;
        activation = s.ActivationLevel;
        normalize = s.Normalize;
        boost = s.Boost;
        ptt = s.PushToTalk;
    }));
    EXPECT_EQ(status, ExitLeft);
    EXPECT_NEAR(input, 0.1, 1e-12);
    EXPECT_NEAR(output, 10.0, 1e-12);
    EXPECT_EQ(activation, 14178);
    EXPECT_TRUE(normalize && boost && ptt);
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
            w.Write(frame.data(), f == 3 ? 960 : 1920);
        }
    }
    TCliOptions o = FastOptions();
    o.MicFile = mic;
    o.RecordFile = rec;
    o.Ticks = 5;
    o.Frames = true;
    o.Mute = true;
    // The first tick is muted; then unmuted with the key down.
    auto run = RunDriver(o, {}, [](TFakeLog& l) { l.linesAfterSend[1] = {"mute off", "talk on"}; });
    EXPECT_EQ(run.status, ExitLeft);

    EXPECT_EQ(run.log->firstSamples, (std::vector<std::int16_t>{1, 2, 3, 0, 0}));
    ASSERT_EQ(run.log->gateArgs.size(), 5u);
    EXPECT_EQ(run.log->gateArgs[0], std::make_pair(true, false));
    EXPECT_EQ(run.log->gateArgs[1], std::make_pair(false, true));
    for (const auto& call : run.log->calls) {
        if (call.rfind("SendVoice", 0) == 0) {
            EXPECT_EQ(call, "SendVoice 3840");
        }
    }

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
    EXPECT_EQ(run.log->calls, (std::vector<std::string>{"Connect", "Disconnect"}));
    EXPECT_EQ(run.status, ExitLeft);
}

TEST(CliDriver, RealTimeTicksKeepTheirPeriod) {
    // 5 ticks of 20 ms: the loop waits on the queue between ticks and still leaves on quit.
    TCliOptions o = FastOptions();
    o.TickMs = 20;
    o.Ticks = 5;
    o.Frames = true;
    auto start = std::chrono::steady_clock::now();
    auto run = RunDriver(o, {Line("save")});
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.Events("frame").size(), 5u);
    EXPECT_EQ(run.Events("rooms_saved").size(), 1u);
    // The first tick is immediate, so four periods at least have passed.
    EXPECT_GE(elapsed, std::chrono::milliseconds(80));
}

}  // namespace
}  // namespace orvane::cli
