// The controller's connect and leave off the GUI thread, Cancel, the end of a session told in
// words and the automatic reconnect, against scripted servers and the reference server.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <thread>

#include "cli/Process.h"
#include "net/ScriptedServer.h"
#include "support/QtUntil.h"
#include "support/TempDir.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"
#include "ui/SessionController.h"
#include "ui/TreeSearch.h"
#include "util/Errors.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;
using orvane::cli::test::TServerProcess;
using orvane::test::Frame;
using orvane::test::TScriptedServer;
using orvane::test::UntilEvents;

namespace {

// The controller's signals as they arrive, each checked to come on the GUI thread.
struct Recorder {
    std::vector<std::string> events;
    bool offThread = false;

    explicit Recorder(TSessionController& c) {
        auto note = [this](std::string e) {
            if (QThread::currentThread() != qApp->thread()) offThread = true;
            events.push_back(std::move(e));
        };
        QObject::connect(
            &c, &TSessionController::statusChanged, &c,
            [note](int state, const std::string&) { note("status " + std::to_string(state)); });
        QObject::connect(
            &c, &TSessionController::errorReported, &c,
            [note](int code, const std::string&) { note("error " + std::to_string(code)); });
        QObject::connect(&c, &TSessionController::sessionEnded, &c, [note](TEndReason r) {
            note("ended " + std::to_string(static_cast<int>(r)));
        });
        QObject::connect(&c, &TSessionController::reconnectWaiting, &c,
                         [note](int ms) { note("waiting " + std::to_string(ms)); });
        QObject::connect(&c, &TSessionController::reconnected, &c, [note] { note("back"); });
        QObject::connect(&c, &TSessionController::reconnectStopped, &c,
                         [note] { note("stopped"); });
    }
};

// Counts the GUI thread's timer ticks while something runs: they only come when its event
// loop is free.
struct Heartbeat {
    QTimer timer;
    int ticks = 0;
    Heartbeat() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start();
    }
};

using Events = std::vector<std::string>;

}  // namespace

TEST(OffThreadConnect, ASilentServerLeavesTheGuiRunningAndCancelEndsTheAttemptQuietly) {
    TScriptedServer server;  // the system accepts the connection; nobody answers
    TFakeDevices devices;
    TSessionController c(devices);
    Recorder rec(c);
    // The GUI thread's own timer, ticking while the connect runs, presses Cancel after 20
    // ticks: it only gets there when the event loop runs all along.
    Heartbeat beat;
    int ticksWhileConnecting = 0;
    bool connectingSeen = true;
    QObject::connect(&beat.timer, &QTimer::timeout, &c, [&] {
        if (!c.Connecting()) return;
        connectingSeen = connectingSeen && !c.Session();
        if (++ticksWhileConnecting == 20) c.CancelConnect();
    });
    EXPECT_FALSE(c.StartServer("Dana", "127.0.0.1", "", server.Port()));
    EXPECT_GE(ticksWhileConnecting, 20);  // the event loop ran all along, Cancel came from it
    EXPECT_TRUE(connectingSeen);
    EXPECT_TRUE(c.AttemptCancelled());
    EXPECT_EQ(rec.events, (Events{"status 1", "status 5"}));  // no error box for a cancel
    EXPECT_FALSE(rec.offThread);
    EXPECT_FALSE(c.HasSession());
    EXPECT_FALSE(c.Connecting());
}

TEST(OffThreadConnect, ReportsArriveInOrderOnTheGuiThreadAndConnectedComesLast) {
    struct Case {
        const char* what;
        bool refuse;
        Events expect;
    } cases[] = {
        {"refused login", true, {"status 1", "error -2", "status 5"}},
        {"login", false, {"status 1", "status 2", "status 3"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TScriptedServer server;
        TFakeDevices devices;
        TSessionController c(devices);
        Recorder rec(c);
        bool sessionAtConnected = false;
        QObject::connect(&c, &TSessionController::statusChanged, &c, [&](int state, auto&) {
            if (state == ssConnected) sessionAtConnected = c.Session() && c.IsConnected();
        });
        std::thread peer([&] {
            if (k.refuse) {
                if (!server.Accept()) return;
                server.ReadFrame();
                server.Send(Frame(errors::WrongPassword));
            } else {
                server.Login(0x42, 1, {{1, "Lobby"}}, {{1, 1, "Dana"}});
            }
        });
        EXPECT_EQ(c.StartServer("Dana", "127.0.0.1", "", server.Port()), !k.refuse);
        peer.join();
        EXPECT_EQ(rec.events, k.expect);
        EXPECT_FALSE(rec.offThread);
        EXPECT_EQ(sessionAtConnected, !k.refuse);
        EXPECT_FALSE(c.AttemptCancelled());
    }
}

TEST(OffThreadLeave, DisconnectFromAHungServerEndsAtOnceAndTheLeaveGoesOnBehind) {
    TScriptedServer server;
    TFakeDevices devices;
    TSessionController c(devices);
    std::thread peer([&] { server.Login(0x42, 1, {{1, "Lobby"}}, {{1, 1, "Dana"}}); });
    ASSERT_TRUE(c.StartServer("Dana", "127.0.0.1", "", server.Port()));
    peer.join();
    Recorder rec(c);

    c.Disconnect();  // the server will not answer the leave
    EXPECT_EQ(rec.events, (Events{"status 5", "ended 1"}));
    EXPECT_FALSE(c.HasSession());
    EXPECT_EQ(c.LeavesRunning(), 1);
    // The leave still reaches the server, which then closes: the leave ends and is freed.
    EXPECT_FALSE(server.ReadFrame().empty());
    server.CloseConnection();
    EXPECT_TRUE(UntilEvents([&] { return c.LeavesRunning() == 0; }));
    EXPECT_EQ(rec.events.size(), 2u);  // nothing more from the session that left
}

TEST(OffThreadLeave, TheProgramsEndCutsARunningLeaveShort) {
    TScriptedServer server;
    TFakeDevices devices;
    auto c = std::make_unique<TSessionController>(devices);
    std::thread peer([&] { server.Login(0x42, 1, {{1, "Lobby"}}, {{1, 1, "Dana"}}); });
    ASSERT_TRUE(c->StartServer("Dana", "127.0.0.1", "", server.Port()));
    peer.join();
    c->Disconnect();
    ASSERT_EQ(c->LeavesRunning(), 1);
    c->EndForStop();
    EXPECT_TRUE(UntilEvents([&] { return c->LeavesRunning() == 0; }, std::chrono::seconds(3)));
    c.reset();
}

// --- The end of a session and the way back, against the reference server ---

struct Reconnect : ::testing::Test {
    TServerProcess server;
    TFakeDevices devices;
    TFakePrompts prompts;
    std::unique_ptr<TfrmMain> window;
    TConnectRequest request;

    void SetUp() override {
        window = std::make_unique<TfrmMain>(devices, prompts);
        request = {"Dana", QString("127.0.0.1:%1").arg(server.Port()), ""};
        prompts.connectAnswers = {request};
        window->Item("mniConnectServer")->trigger();
        ASSERT_TRUE(window->Controller().IsConnected()) << prompts.shown.join("|").toStdString();
    }
    TClient& Session() { return *window->Controller().Session(); }
    // Moves into the room of that name.
    RoomId MoveTo(const std::string& name) {
        RoomId other = 0;
        for (const auto& r : Session().Rooms)
            if (r.Name == name) other = r.Id;
        if (other == 0) return 0;
        Session().ChangeRoom(other);
        UntilEvents([&] { return window->Controller().Session()->OwnRoomId == other; });
        return other;
    }
};

TEST_F(Reconnect, AfterARestartTheWindowIsBackInItsRoomAndSaysWhatHappened) {
    TSessionController& c = window->Controller();
    // A second room to go back to; rooms made by an admin are saved when the server stops.
    Session().AdminLogin("adminpw");
    ASSERT_TRUE(UntilEvents([&] { return c.Session() && c.Session()->IsAdmin; }));
    Session().CreateRoom("Music");
    ASSERT_TRUE(UntilEvents([&] { return c.Session()->RoomCount() >= 2; }));
    const RoomId music = MoveTo("Music");
    ASSERT_NE(music, 0);

    server.Stop();
    ASSERT_TRUE(UntilEvents([&] { return c.ReconnectActive(); }));
    EXPECT_EQ(window->StatusPanel(0)->text(), "Reconnecting in 1 s...");
    EXPECT_EQ(window->StatusPanel(0)->toolTip(), "The server shut down or restarted");
    EXPECT_FALSE(window->CancelButton()->isHidden());
    // The status bar says it; a box would stay open after the way back.
    EXPECT_FALSE(prompts.shown.join('|').contains("shut down"))
        << prompts.shown.join('|').toStdString();
    server.Start();
    ASSERT_TRUE(UntilEvents([&] { return c.IsConnected(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(UntilEvents([&] {
        return c.Session() && c.Session()->RoomNameById(c.Session()->OwnRoomId) == "Music";
    }));
    EXPECT_TRUE(window->CancelButton()->isHidden());
    EXPECT_TRUE(window->StatusPanel(0)->text().startsWith("Connected to"));
    EXPECT_FALSE(prompts.shown.join('|').contains("shut down"));
}

TEST_F(Reconnect, NotAfterTheOwnLeaveNorWhenSwitchedOffAndCancelStopsTheWaiting) {
    TSessionController& c = window->Controller();
    Recorder rec(c);
    window->Item("minDisconnectServer")->trigger();
    EXPECT_FALSE(c.ReconnectActive());
    EXPECT_EQ(rec.events, (Events{"status 5", "ended 1"}));

    // Lost while switched off: said, but no way back.
    ASSERT_TRUE(window->ConnectTo(request));
    c.SetReconnect(false);
    server.Stop();
    ASSERT_TRUE(UntilEvents([&] { return !c.HasSession(); }));
    EXPECT_FALSE(c.ReconnectActive());
    EXPECT_EQ(window->StatusPanel(1)->text(), "The server shut down or restarted");
    EXPECT_EQ(prompts.shown.count("info: The server shut down or restarted"), 1);

    // On again: Cancel while it waits.
    server.Start();
    c.SetReconnect(true);
    ASSERT_TRUE(window->ConnectTo(request));
    server.Stop();
    ASSERT_TRUE(UntilEvents([&] { return c.ReconnectActive(); }));
    window->CancelButton()->click();
    EXPECT_FALSE(c.ReconnectActive());
    EXPECT_TRUE(window->CancelButton()->isHidden());
    EXPECT_EQ(window->StatusPanel(0)->text(), "Disconnected");
}

// A server that comes back but refuses the login ends the reconnect: only then the end is told
// in a box, with the refusal.
TEST(ReconnectRefused, TheEndIsToldOnceTheServerRefusesTheWayBack) {
    TScriptedServer server;
    TFakeDevices devices;
    TFakePrompts prompts;
    TfrmMain window(devices, prompts);
    TSessionController& c = window.Controller();
    std::thread peer([&] { server.Login(0x42, 1, {{1, "Lobby"}}, {{1, 1, "Dana"}}); });
    ASSERT_TRUE(window.ConnectTo({"Dana", QString("127.0.0.1:%1").arg(server.Port()), ""}));
    peer.join();
    server.CloseConnection();
    ASSERT_TRUE(UntilEvents([&] { return c.ReconnectActive(); }));
    EXPECT_TRUE(prompts.shown.isEmpty()) << prompts.shown.join('|').toStdString();
    peer = std::thread([&] {
        if (!server.Accept()) return;
        server.ReadFrame();
        server.Send(Frame(errors::WrongPassword));
    });
    ASSERT_TRUE(UntilEvents([&] { return !c.ReconnectActive(); }, std::chrono::seconds(10)));
    peer.join();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_TRUE(prompts.shown[0].startsWith(
        "info: The server shut down or restarted\n\nConnecting again failed: "))
        << prompts.shown[0].toStdString();
    EXPECT_EQ(window.StatusPanel(0)->text(), "Disconnected");
    EXPECT_TRUE(window.CancelButton()->isHidden());
}

// A connect that failed leaves the bar as any disconnected window: no Cancel; only a server
// that answered goes to the top of the history, and the dialog comes back with what was typed.
TEST(ConnectOutcome, OnlyAServerThatAnsweredIsRememberedAndAFailedConnectLeavesNoCancel) {
    TScriptedServer refusing, answering;
    // A port nobody listens on: the system refuses the connection.
    const QString nobody = QString("127.0.0.1:%1").arg(TScriptedServer().Port());
    TFakeDevices devices;
    TFakePrompts prompts;
    TfrmMain window(devices, prompts);
    const QString refusingAt = QString("127.0.0.1:%1").arg(refusing.Port());
    const QString answeringAt = QString("127.0.0.1:%1").arg(answering.Port());

    prompts.connectAnswers = {TConnectRequest{"Dana", nobody, ""}, std::nullopt};
    window.Item("mniConnectServer")->trigger();
    EXPECT_FALSE(window.Controller().HasSession());
    EXPECT_EQ(prompts.connectOffered, (QStringList{"@", "Dana@" + nobody}));
    EXPECT_TRUE(prompts.remembered.isEmpty());
    EXPECT_TRUE(window.CancelButton()->isHidden());
    EXPECT_EQ(window.StatusPanel(0)->text(), "Disconnected");

    std::thread peer([&] {
        if (!refusing.Accept()) return;
        refusing.ReadFrame();
        refusing.Send(Frame(errors::WrongPassword));
    });
    EXPECT_FALSE(window.ConnectTo({"Dana", refusingAt, "wrong"}));
    peer.join();
    EXPECT_TRUE(window.CancelButton()->isHidden());
    peer = std::thread([&] { answering.Login(0x42, 1, {{1, "Lobby"}}, {{1, 1, "Dana"}}); });
    EXPECT_TRUE(window.ConnectTo({"Dana", answeringAt, ""}));
    peer.join();
    EXPECT_EQ(prompts.remembered, (QStringList{"Dana@" + refusingAt, "Dana@" + answeringAt}));
}

TEST(ReconnectPause, ASessionDroppedRightAfterTheLoginItCameBackWithMakesTheNextPauseLonger) {
    TScriptedServer server;
    TFakeDevices devices;
    TSessionController c(devices);
    std::vector<int> pauses;
    QObject::connect(&c, &TSessionController::reconnectWaiting, &c,
                     [&](int ms) { pauses.push_back(ms); });
    // The user's own session, then the one the reconnect brings back: each dropped 100 ms
    // after its login.
    std::thread peer([&] {
        for (std::uint16_t sid : {0x42, 0x43}) {
            if (server.Login(sid, 1, {{1, "Lobby"}}, {{1, 1, "Dana"}}).empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            server.CloseConnection();
        }
    });
    ASSERT_TRUE(c.StartServer("Dana", "127.0.0.1", "", server.Port()));
    EXPECT_TRUE(UntilEvents([&] { return pauses.size() >= 2; }, std::chrono::seconds(15)));
    c.CancelConnect();
    peer.join();
    ASSERT_EQ(pauses.size(), 2u);
    // One second, then two (not one again), each spread by up to a fifth either way.
    EXPECT_GE(pauses[0], 800);
    EXPECT_LE(pauses[0], 1200);
    EXPECT_GE(pauses[1], 1600);
    EXPECT_LE(pauses[1], 2400);
}

TEST(ReconnectSetting, TheWindowWritesItOnceSwitchedOffAndKeepsASectionThatIsThere) {
    TFakeDevices devices;
    TFakePrompts prompts;
    TfrmMain window(devices, prompts);
    const struct {
        const char* file;
        bool enabled;
        bool written;
    } cases[] = {
        {"", true, false},
        {"[Connection]\nReconnect=0\n", false, true},
        {"[Connection]\nReconnect=1\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        window.LoadListenerSettings(TIniFile::Parse(c.file));
        EXPECT_EQ(window.Controller().ReconnectEnabled(), c.enabled);
        TIniFile out = TIniFile::Parse(c.file);
        window.SaveListenerSettings(out);
        EXPECT_EQ(out.SectionExists(ConnectionSection), c.written);
        EXPECT_EQ(LoadConnectionSettings(out).Reconnect, c.enabled);
    }
}
