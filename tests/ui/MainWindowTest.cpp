/*
 * Drives the main window with Google Test and Qt Test against fake sound devices and fake prompts.
 * It checks captions, default settings, menu states, the room tree, the audio route, the tray icon
 * and window placement. The MainWindow fixture builds a fresh TfrmMain for each test and installs
 * an exception handler that collects reported texts into a list, then restores the previous
 * handler once the window is gone. Most tests start the loop back session through its menu action,
 * then feed 16-bit sample frames into the controller or trigger actions. They read the results
 * back from the fake prompts' shown list, the status panels, the tree and the route. The key test
 * builds its own hook and window outside the fixture, and the refused-connect test opens a real
 * loopback socket to find a port nobody listens on.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <cmath>
#include <vector>

#include "audio/LoopBackClient.h"
#include "hook/client/KeyBoardHook.h"
#include "session/VoiceSettings.h"
#include "ui/Application.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;

namespace {

// A loud 500 Hz tone: far above any activation threshold.
std::vector<std::int16_t> Tone() {
    // Feed hands these 1920 samples over as 3840 bytes, the same size as the capture buffer the
    // loop back route opens. At 8000 samples a second, a 500 Hz sine has a 16-sample period, so
    // the frame holds 120 whole cycles peaking near ±20000.
    std::vector<std::int16_t> frame(1920);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 500 * i / 8000.0));
    return frame;
}

// Each test gets its own fake devices, fake prompts and window. The fakes are declared before the
// window, so they are constructed before it and destroyed after it.
struct MainWindow : ::testing::Test {
    TFakeDevices devices;
    TFakePrompts prompts;
    // Texts the installed exception handler received, in order; tests compare the whole list at
    // once.
    QStringList exceptions;
    // The handler that was in place before SetUp; TearDown puts it back.
    TExceptionHandler oldHandler;
    std::unique_ptr<TfrmMain> window;

    void SetUp() override {
        // The handler is installed before the window is built, so anything reported during
        // construction already lands in this test's list.
        oldHandler = SetExceptionHandler([this](const QString& text) { exceptions << text; });
        window = std::make_unique<TfrmMain>(devices, prompts);
    }
    void TearDown() override {
        // The window is destroyed first, while this fixture's handler is still installed, so
        // reports raised during its destruction are caught here and not by the previous handler.
        window.reset();
        SetExceptionHandler(oldHandler);
    }

    // Dereferences the controller's session pointer without a check, so call it only after a
    // session has been started.
    TClient& Session() { return *window->Controller().Session(); }
    TSoundRoute& Route() { return window->Controller().Route(); }
    // Item looks up a menu or popup action by object name; these helpers dereference it without a
    // null check, so the name must exist.
    bool Visible(const char* item) { return window->Item(item)->isVisible(); }
    bool Enabled(const char* item) { return window->Item(item)->isEnabled(); }
    template <class W>
    W* Control(const char* name) {
        // findChild searches the whole child tree by object name and returns null when nothing
        // matches.
        return window->findChild<W*>(name);
    }
    // The menu commands that are enabled, connection commands aside.
    QStringList EnabledCommands() {
        // Quit and About are enabled from the start while this list comes back empty, so they are
        // not part of the MenuItems table.
        QStringList on;
        // The three connection commands are skipped because their visibility flips with the
        // connection state, and the tests check them one by one.
        for (const auto& item : TfrmMain::MenuItems())
            if (item.State != &TMenuState::ConnectServer &&
                item.State != &TMenuState::ConnectLoopBack &&
                item.State != &TMenuState::Disconnect && Enabled(item.Name))
                on << item.Name;
        return on;
    }
    // Every menu action shows what the state says.
    void ExpectMenusShow(const TMenuState& state) {
        for (const auto& item : TfrmMain::MenuItems()) {
            // Each table entry holds a pointer to a TMenuState member, so state.*item.State picks
            // that action's Visible/Enabled pair; the action name is streamed into any failure
            // message.
            EXPECT_EQ(Visible(item.Name), (state.*item.State).Visible) << item.Name;
            // A hidden action reports itself disabled.
            if ((state.*item.State).Visible) {
                // Enabled is compared only for visible actions, because a hidden action's flag
                // says nothing about the expected state.
                EXPECT_EQ(Enabled(item.Name), (state.*item.State).Enabled) << item.Name;
            }
        }
    }
    // Starts the loop back test through its menu action, the same path a click takes, so menus,
    // tree and route are all set up as in use.
    void StartLoopBack() { window->Item("mniConnectLoopBack")->trigger(); }
    void Feed(const std::vector<std::int16_t>& frame) {
        // The controller takes a byte count, so the sample count is doubled for 16-bit samples:
        // 1920 samples become 3840 bytes.
        window->Controller().ACMInBufferFull(frame.data(), static_cast<int>(frame.size() * 2));
    }
    // Player id 1 is the own entry in the loop back session, the one the tree shows in bold.
    TNodeImage OwnIcon() { return TRoomTree::NodeImage(window->Tree().PlayerNode(1)); }
};

}  // namespace

// Checks the fixed width, the height range and smallest size, the title, the caption of each
// listed action found by object name, the tray menu's default action and the first status panel.
TEST_F(MainWindow, LayoutAndCaptions) {
    // 250 wide; at least 432 high, more only by what the device lists, the level meter and
    // the noise suppression box need. 250 x 432 is also the smallest size; it may grow.
    EXPECT_EQ(window->width(), 250);
    EXPECT_GE(window->height(), 432);
    // The upper bound allows up to 100 extra pixels, so any height from 432 through 532 passes.
    EXPECT_LE(window->height(), 432 + 100);
    EXPECT_EQ(window->minimumSize(), QSize(250, 432));
    EXPECT_GT(window->maximumWidth(), 2000);
    EXPECT_EQ(window->windowTitle(), "Chorvanta v1.2.0.0 ");
    struct {
        const char* name;
        const char* caption;
    } items[] = {{"mniConnectServer", "Connect to Server"},
                 {"mniConnectLoopBack", "Loop Back Test"},
                 {"minDisconnectServer", "Disconnect"},
                 {"QuitVelmora1", "Quit Chorvanta"},
                 {"mniChangeRoom", "Change Room"},
                 {"mniGetplayerstats", "Get player stats"},
                 {"minAdminlogin", "Admin login"},
                 {"mniCreateRoom", "Create Room"},
                 {"mniDeleteRoom", "Delete Room"},
                 {"mniKickPlayer", "Kick Player"},
                 {"mniChangePassword", "Change Password"},
                 {"mniChangeAdminPassword", "Change Admin Password"},
                 {"mniSaveserverstate", "Save Server Rooms"},
                 {"mniAbout", "About"},
                 {"puiCreateroom", "Create room"},
                 {"puiChangetothisroom", "Change to this room"},
                 {"puiDeleteroom", "Delete room"},
                 {"puiKickplayer", "Kick player"},
                 {"puiGetplayerstats", "Get player stats"},
                 {"Show1", "&Show"},
                 {"Close1", "&Close"}};
    for (const auto& item : items) {
        // ASSERT ends the test before text() could be called on a null action.
        ASSERT_NE(window->Item(item.name), nullptr) << item.name;
        EXPECT_EQ(window->Item(item.name)->text(), item.caption);
    }
    EXPECT_EQ(window->TrayMenu()->defaultAction(), window->Item("Show1"));
    EXPECT_EQ(window->StatusPanel(0)->text(), "Disconnected");
    EXPECT_EQ(window->StatusPanel(0)->width(), 150);
}

// A fresh window with no stored settings. The talk key 123 is the one a later test sees shown as
// F12, and an empty prompt list means building the window asked nothing.
TEST_F(MainWindow, DefaultsWithoutStoredSettings) {
    const TSoundSettings s = window->CurrentSettings();
    EXPECT_EQ(s.MicVol, 10);
    EXPECT_EQ(s.SpeakerVol, 10);
    EXPECT_EQ(s.ActivationLevel, 15);
    EXPECT_FALSE(s.PushToTalk);
    EXPECT_EQ(s.TalkKey, 123);
    EXPECT_FALSE(s.DirectSoundOutput) << "the stored default wins over the design state";
    EXPECT_FALSE(s.MicMute || s.SpeakerMute || s.MicBoost || s.VoiceNorm);
    EXPECT_TRUE(prompts.shown.isEmpty()) << prompts.shown.join("|").toStdString();
}

// Follows one session through start, admin login and disconnect, checking menus, status panels,
// tree and route at each step.
TEST_F(MainWindow, MenuStatesThroughLoopbackAdminAndDisconnect) {
    EXPECT_TRUE(Visible("mniConnectServer"));
    EXPECT_TRUE(Visible("mniConnectLoopBack"));
    EXPECT_FALSE(Visible("minDisconnectServer"));
    EXPECT_TRUE(EnabledCommands().isEmpty());
    EXPECT_TRUE(Enabled("QuitVelmora1") && Enabled("mniAbout"));

    StartLoopBack();
    EXPECT_FALSE(Visible("mniConnectServer"));
    EXPECT_FALSE(Visible("mniConnectLoopBack"));
    EXPECT_TRUE(Visible("minDisconnectServer"));
    // Nothing selected yet: the selection rules turn "Change Room" off again.
    EXPECT_EQ(EnabledCommands(), QStringList{"minAdminlogin"});
    EXPECT_EQ(window->StatusPanel(0)->text(), "Connected to loopback");
    EXPECT_EQ(window->StatusPanel(1)->text(), "Test player");
    QTreeWidgetItem* server = window->Tree().ServerNode();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->text(0), "Local Loopback Test Server");
    EXPECT_EQ(server->child(0)->text(0), "Lobby");
    EXPECT_EQ(server->child(0)->child(0)->text(0), "Test player");
    // 3840 bytes is one 1920-sample frame of 16-bit audio.
    EXPECT_EQ(Route().Capture().BufferSize(), 3840u);
    // Without DirectSoundOutput, the loop back plays through the queue, which is active right
    // after connecting.
    EXPECT_EQ(Route().Playback(), TPlaybackKind::Queue);
    EXPECT_TRUE(Route().Queue().Active());

    // The fake prompt answers the admin login with this password, and the loop back session
    // accepts it.
    prompts.adminPassword = "secret";
    window->Item("minAdminlogin")->trigger();
    EXPECT_EQ(prompts.shown.last(), "info: You have become an admin! Congratulations!");
    // After login, these four commands are enabled while nothing is selected; Change Room, Delete
    // Room and the player commands wait for a selection.
    EXPECT_EQ(EnabledCommands(), (QStringList{"mniCreateRoom", "mniChangePassword",
                                              "mniChangeAdminPassword", "mniSaveserverstate"}));

    window->Item("minDisconnectServer")->trigger();
    // Disconnect ends the session, clears both status panels, empties the tree and stops capture
    // and playback.
    EXPECT_FALSE(window->Controller().HasSession());
    EXPECT_TRUE(Visible("mniConnectServer"));
    EXPECT_FALSE(Visible("minDisconnectServer"));
    EXPECT_TRUE(EnabledCommands().isEmpty());
    EXPECT_EQ(window->StatusPanel(0)->text(), "Disconnected");
    EXPECT_EQ(window->StatusPanel(1)->text(), "");
    EXPECT_EQ(window->Tree().topLevelItemCount(), 0);
    EXPECT_FALSE(Route().Capturing());
    EXPECT_FALSE(Route().PlaybackOpen());
}

// As admin, creates the room Attic, which gets id 2 beside the Lobby's id 1, then checks how the
// selected node switches the commands and the room popup.
TEST_F(MainWindow, SelectionDrivesTheCommandsAndThePopup) {
    StartLoopBack();
    prompts.adminPassword = "x";
    window->Item("minAdminlogin")->trigger();
    prompts.roomName = "Attic";
    window->Item("mniCreateRoom")->trigger();
    TRoomTree& tree = window->Tree();
    ASSERT_NE(tree.RoomNode(2), nullptr);
    EXPECT_EQ(tree.RoomNode(2)->text(0), "Attic");

    // With the server node selected, the enabled set matches the one seen with nothing selected.
    tree.setCurrentItem(tree.ServerNode());
    EXPECT_EQ(EnabledCommands(), (QStringList{"mniCreateRoom", "mniChangePassword",
                                              "mniChangeAdminPassword", "mniSaveserverstate"}));
    tree.setCurrentItem(tree.RoomNode(1));
    EXPECT_FALSE(Enabled("mniChangeRoom")) << "own room";
    EXPECT_FALSE(Enabled("mniDeleteRoom")) << "not empty";
    tree.setCurrentItem(tree.RoomNode(2));
    EXPECT_TRUE(Enabled("mniChangeRoom"));
    EXPECT_TRUE(Enabled("mniDeleteRoom"));

    // Popup after the server node, then on a room: "Change to this room" is back.
    window->PrepareRoomPopup(tree.ServerNode());
    EXPECT_FALSE(window->Item("puiChangetothisroom")->isVisible());
    // Preparing the popup for the server node hides the change-room item, and preparing it again
    // for a room shows it. Each call therefore sets the items anew instead of only hiding them.
    window->PrepareRoomPopup(tree.RoomNode(2));
    EXPECT_TRUE(window->Item("puiChangetothisroom")->isVisible());
    EXPECT_TRUE(window->Item("puiChangetothisroom")->isEnabled());
    EXPECT_TRUE(window->Item("puiDeleteroom")->isVisible());
    EXPECT_FALSE(window->Item("puiKickplayer")->isVisible());

    // Room 2 is still selected, so Change Room moves the own player there.
    window->Item("mniChangeRoom")->trigger();
    EXPECT_EQ(Session().OwnRoomId, 2);
    tree.setCurrentItem(tree.RoomNode(2));
    window->Item("mniDeleteRoom")->trigger();
    EXPECT_EQ(tree.RoomNode(2), nullptr);
    // The selection moved on with the node; the menus follow it.
    ASSERT_NE(tree.currentItem(), nullptr);
    // After the delete, the tree has selected another node. TMenuState::Connected builds the
    // expected state from the session and that node's key, so the comparison covers every action
    // in the table.
    ExpectMenusShow(TMenuState::Connected(Session(), TRoomTree::NodeKey(tree.currentItem())));
    window->Item("minDisconnectServer")->trigger();
    ExpectMenusShow(TMenuState::Disconnected());
}

TEST_F(MainWindow, ErrorBoxFormat) {
    StartLoopBack();
    // Shows how a code and a text reach the error box: "Error: ", the code, a space, CR LF, then
    // the text.
    Session().ReportError(-50, "Room does not exist");
    EXPECT_EQ(prompts.shown.last(), "error: Error: -50 \r\nRoom does not exist");
}

TEST_F(MainWindow, SendPipelineMuteAndTalkIcons) {
    StartLoopBack();
    // A slider at 0 lets any sound through, so only the mute box decides whether the own entry
    // talks.
    window->findChild<QSlider*>("tbActicvation")->setValue(0);
    const auto tone = Tone();

    window->findChild<QCheckBox*>("cbMicMute")->setChecked(true);
    // Five loud frames while muted keep the own icon on the mute image; one frame after unmuting
    // turns it to talking.
    for (int i = 0; i < 5; ++i) Feed(tone);
    EXPECT_EQ(OwnIcon(), TNodeImage::OwnMicMuted)
        << "a muted microphone never talks; the own entry shows the mute";

    window->findChild<QCheckBox*>("cbMicMute")->setChecked(false);
    Feed(tone);
    EXPECT_EQ(OwnIcon(), TNodeImage::PlayerTalking) << "shown at once, before the echo";
}

TEST_F(MainWindow, ActivationSliderSetsTheThreshold) {
    StartLoopBack();
    const TCapturePipeline& pipeline = window->Controller().Pipeline();
    // The pipeline's threshold follows the slider: 15, the default, gives 14178, 1 gives 63, and
    // 20 gives 25205. ActivationThreshold is also called directly below.
    EXPECT_EQ(pipeline.ActivationLevel(), 14178);
    window->findChild<QSlider*>("tbActicvation")->setValue(1);
    EXPECT_EQ(pipeline.ActivationLevel(), 63);
    window->findChild<QSlider*>("tbActicvation")->setValue(20);
    EXPECT_EQ(pipeline.ActivationLevel(), 25205);
    EXPECT_EQ(orvane::ActivationThreshold(10, 8), 24) << "24.5 rounds to even";
    EXPECT_EQ(orvane::ActivationThreshold(0, 16), 0);
}

TEST_F(MainWindow, SpeakerMuteOnWaveOut) {
    StartLoopBack();
    Feed(Tone());
    // With queue playback, one frame fed while unmuted leaves one buffer queued; after muting, a
    // second frame adds none.
    EXPECT_EQ(Route().Queue().BufferCount(), 1u);
    window->findChild<QCheckBox*>("cbMuteSpeaker")->setChecked(true);
    Feed(Tone());
    EXPECT_EQ(Route().Queue().BufferCount(), 1u) << "nothing written while muted";
}

TEST_F(MainWindow, SpeakerMuteOnDirectSoundWritesZeroBytes) {
    TSoundSettings s;
    s.DirectSoundOutput = true;
    s.SpeakerMute = true;
    // Settings applied before the session starts decide the route: with DirectSoundOutput, the
    // loop back plays through the ring and the queue stays inactive.
    window->ApplySettings(s);
    StartLoopBack();
    EXPECT_EQ(Route().Playback(), TPlaybackKind::Ring);
    ASSERT_NE(Route().Ring(), nullptr);
    EXPECT_FALSE(Route().Queue().Active());
    Feed(Tone());
    Feed(Tone());
    EXPECT_FALSE(Route().Ring()->DataWritten()) << "only silence while muted";
    // Two frames went through while muted, yet the ring's write position is still 0.
    EXPECT_EQ(Route().Ring()->WritePosition(), 0);
}

TEST_F(MainWindow, TimerPlaysWithoutCaptureAndLeavesTheMeterAlone) {
    window->ApplySettings([] {
        TSoundSettings s;
        s.DirectSoundOutput = true;
        return s;
    }());
    StartLoopBack();
    // With the ring route and capture running, a timer tick writes nothing.
    window->Controller().TimerTimer();
    ASSERT_NE(Route().Ring(), nullptr);
    EXPECT_FALSE(Route().Ring()->DataWritten()) << "capturing: the timer does nothing";

    // Once the capture device is closed, the tick writes to the ring. It leaves the voice gate's
    // level, hang count and level history as they were and emits no levelMeasured.
    Route().Capture().Close();
    Feed(Tone());
    // The gate is copied before the tick so its fields can be compared afterwards; after is a
    // reference to the live gate.
    const TVoiceGate before = window->Controller().Pipeline().Gate();
    int levels = 0;
    // Connected only after Feed, so the counter sees just what the timer emits.
    QObject::connect(&window->Controller(), &TSessionController::levelMeasured,
                     [&levels](int, int, bool) { ++levels; });
    window->Controller().TimerTimer();
    EXPECT_TRUE(Route().Ring()->DataWritten());
    const TVoiceGate& after = window->Controller().Pipeline().Gate();
    EXPECT_EQ(after.Level, before.Level);
    EXPECT_EQ(after.HangCount, before.HangCount);
    EXPECT_EQ(after.LevelHistory, before.LevelHistory);
    EXPECT_EQ(levels, 0);
}

TEST_F(MainWindow, VoiceNormalizationHidesTheInputControls) {
    // The window is shown and tab 1 selected because Qt reports isVisible false for widgets on a
    // hidden window or an inactive tab.
    window->show();
    auto* slider = window->findChild<QSlider*>("tbInputLevel");
    auto* boost = window->findChild<QCheckBox*>("cbMicBoost");
    window->findChild<QTabWidget*>()->setCurrentIndex(1);
    EXPECT_TRUE(slider->isVisible());
    // Ticking voice normalization hides the input slider and the boost box; unticking it shows the
    // slider again.
    window->findChild<QCheckBox*>("cbVoiceNormalization")->setChecked(true);
    EXPECT_FALSE(slider->isVisible());
    EXPECT_FALSE(boost->isVisible());
    window->findChild<QCheckBox*>("cbVoiceNormalization")->setChecked(false);
    EXPECT_TRUE(slider->isVisible());

    TSoundSettings s;
    s.VoiceNorm = true;
    TfrmMain stored(devices, prompts);
    // A second window gets VoiceNorm through ApplySettings, and the slider is already hidden once
    // that tab is shown.
    stored.ApplySettings(s);
    stored.show();
    stored.findChild<QTabWidget*>()->setCurrentIndex(1);
    EXPECT_FALSE(stored.findChild<QSlider*>("tbInputLevel")->isVisible());
}

TEST_F(MainWindow, UseDirectXInformsOnlyWhileShowing) {
    TSoundSettings s;
    s.DirectSoundOutput = true;
    // Applying settings before the window is shown prompts nothing.
    window->ApplySettings(s);
    EXPECT_TRUE(prompts.shown.isEmpty());
    window->show();
    StartLoopBack();
    // Once the window is shown and connected, unticking the box brings up an info box, while the
    // running session keeps its DirectSound route until the next connect.
    window->findChild<QCheckBox*>("cbUseDirectX")->setChecked(false);
    EXPECT_EQ(prompts.shown.last(),
              "info: This new setting will be applied after a reconnect to a server (or local "
              "loopback)");
    EXPECT_TRUE(window->Controller().UseDirectXActive()) << "the running playback keeps its route";
}

TEST_F(MainWindow, SetKeyRefreshesTheLabelEvenWhenCancelled) {
    auto* label = window->findChild<QLabel*>("lbKey");
    auto* button = window->findChild<QPushButton*>("Button1");
    label->setText("stale");
    // The first click is answered as a cancel, yet the label is rewritten from the current key, so
    // "stale" becomes F12.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(label->text(), "F12");
    // A choice of 65 shows "A" and becomes the controller's talk key; the fake counts both dialog
    // runs.
    prompts.chosenKey = 65;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(label->text(), "A");
    EXPECT_EQ(window->Controller().TalkKey(), 65);
    EXPECT_EQ(prompts.chooseKeyRuns, 2);
}

TEST_F(MainWindow, CoverageLineShownWithThePushKeyAndKeyChangesReported) {
    int reported = 0;
    // Counts PushKeyChanged calls. Selecting the push key, picking a new key and switching back to
    // voice each report once, while a cancelled choice reports nothing.
    window->PushKeyChanged = [&] { ++reported; };
    window->show();
    window->findChild<QTabWidget*>()->setCurrentIndex(1);
    auto* line = window->findChild<QLabel*>("lbKeyCoverage");
    // The coverage text is set while voice activation is selected; the line appears only once the
    // push key is chosen, as plain text, so the string is not read as markup.
    window->ShowKeyCoverage("Works in all programs.");
    EXPECT_FALSE(line->isVisible()) << "shown under voice activation";
    window->findChild<QRadioButton*>("rbKey")->setChecked(true);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "Works in all programs.");
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(reported, 1);
    // Cancelled: no change reported; a new key is.
    QTest::mouseClick(window->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    EXPECT_EQ(reported, 1);
    prompts.chosenKey = 65;
    QTest::mouseClick(window->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    EXPECT_EQ(reported, 2);
    window->findChild<QRadioButton*>("rbVoice")->setChecked(true);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(reported, 3);
}

TEST(MainWindowKeys, AKeyHeldInTheWindowStaysDownThroughItsRepeats) {
    std::vector<std::string> errors;
    // The hook loads a stub library under a name made unique with the process id, so runs in
    // separate processes use separate names; the error callback must stay empty.
    TKeyBoardHook hook([&](const std::string& text) { errors.push_back(text); },
                       {ORVANE_BINARY_DIR "/tests/libhook_stub.so",
                        "OrvaneWindowKeys" + std::to_string(getpid())});
    ASSERT_TRUE(errors.empty());
    TFakeDevices devices;
    TFakePrompts prompts;
    TfrmMain window(devices, prompts, &hook);
    window.show();
    // F12 as the toolkit reports it natively: keysym and key code (evdev 88 + 8).
    const auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent event(type, Qt::Key_F12, Qt::NoModifier, 88 + 8, 0xffc9, 0, QString(), repeat);
        QApplication::sendEvent(&window, &event);
    };
    send(QEvent::KeyPress, false);
    // 123 is the talk key code from the default settings, the one the label shows as F12.
    ASSERT_EQ(hook.IsKeyDown(123), 1);
    // Held past the auto-repeat delay: 25 repeats a second, each a release and a press.
    for (int i = 0; i < 75; ++i) {
        send(QEvent::KeyRelease, true);
        EXPECT_EQ(hook.IsKeyDown(123), 1) << i;
        send(QEvent::KeyPress, true);
    }
    // Only the final release, not marked as a repeat, lets the key go.
    send(QEvent::KeyRelease, false);
    EXPECT_EQ(hook.IsKeyDown(123), 0);
}

TEST_F(MainWindow, CloseQueryAnsweredNoKeepsEverything) {
    window->show();
    StartLoopBack();
    // The fake confirm answers no, so close() returns false and the window and connection stay.
    // Answering yes closes the window and ends the session.
    prompts.confirmAnswer = false;
    EXPECT_FALSE(window->close());
    EXPECT_EQ(prompts.shown.last(),
              "confirm: You are still connected. Are you sure you want to quit?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Controller().IsConnected());

    prompts.confirmAnswer = true;
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->Controller().HasSession());
}

TEST_F(MainWindow, CloseWithoutQueryLeavesTheSession) {
    window->show();
    StartLoopBack();
    // CloseWithoutQuery hides the window and ends the session without any confirm prompt.
    window->CloseWithoutQuery();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->Controller().HasSession());
    EXPECT_FALSE(prompts.shown.join("|").contains("confirm"));
    // Sets the stop request back to false so later tests in this process don't start with it set.
    SetStopRequested(false);
}

TEST_F(MainWindow, DeviceErrorLeavesTheSessionConnected) {
    // Opening the capture device fails with NoDevice. The failure reaches the exception handler as
    // one text, the session stays connected, and the queue is never activated.
    devices.Device(TSoundDirection::Capture)->OpenError = TDeviceFault::NoDevice;
    StartLoopBack();
    EXPECT_EQ(exceptions, QStringList{"WaveIn-Open The specified resource does not exist."});
    EXPECT_TRUE(window->Controller().IsConnected());
    EXPECT_FALSE(Route().Queue().Active()) << "the later steps are skipped";
}

TEST_F(MainWindow, StatsOnlyForAListedPlayer) {
    StartLoopBack();
    TPlayerStatsReply stats;
    stats.PlayerId = 1;
    // Stats for id 1, the listed own player, open a stats prompt with its name; stats for id 9,
    // which has no tree node, show nothing.
    Session().PlayerStatsReceived(stats);
    stats.PlayerId = 9;
    Session().PlayerStatsReceived(stats);
    EXPECT_EQ(prompts.shown.filter("stats:"), QStringList{"stats: Test player"});
}

TEST_F(MainWindow, RefusedConnectShowsTheErrorThenTheDialogAgain) {
    // A port nobody listens on: bound once to learn a free number, then closed.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ::close(fd);
    const QString server = QString("127.0.0.1:%1").arg(ntohs(addr.sin_port));

    // Status changes go into the same list as the prompts, so their order relative to the dialogs
    // and the error box can be checked.
    QObject::connect(&window->Controller(), &TSessionController::statusChanged,
                     [this](int state, const std::string& text) {
                         prompts.shown << QString("status %1 %2").arg(state).arg(text.c_str());
                     });
    // The first answer connects as alice to that port; the second, empty answer closes the dialog
    // shown again after the error.
    prompts.connectAnswers = {TConnectRequest{"alice", server, ""}, std::nullopt};
    window->Item("mniConnectServer")->trigger();
    // Expected order: dialog, connecting status, error box with the refused code, error status,
    // then the dialog again.
    EXPECT_EQ(prompts.shown,
              (QStringList{"connect dialog", "status 1 Connecting to 127.0.0.1",
                           "error: Error: -10061 \r\nRemote host refussed connection (no server "
                           "listening)",
                           "status 5 Error Connecting", "connect dialog"}));
    EXPECT_EQ(window->StatusPanel(0)->text(), "Disconnected");
    EXPECT_FALSE(window->Controller().HasSession());
    EXPECT_TRUE(window->Item("mniConnectServer")->isVisible());
}

// Names from the command line, a link or the settings file reach the window without the
// dialog: a control character (a link's %0A) or a password longer than the server takes is
// refused there before any connect, as is such a room name.
TEST_F(MainWindow, NamesWithControlCharactersNeverLeave) {
    // Three requests: a name with a newline, a name holding a multi-byte character before
    // "exe.live", and a 31-character password, one over the 30 the server takes. Each must fail
    // with exactly one error prompt and no session.
    for (const TConnectRequest& request : {TConnectRequest{"bob\nkick", "127.0.0.1", ""},
                                           TConnectRequest{QString::fromUtf8("rtl\xE2\x80\xAE"
                                                                             "exe.live"),
                                                           "127.0.0.1", ""},
                                           TConnectRequest{"bob", "127.0.0.1", QString(31, 'p')}}) {
        // Cleared for each request so the size check sees only that request's prompt.
        prompts.shown.clear();
        EXPECT_FALSE(window->ConnectTo(request));
        ASSERT_EQ(prompts.shown.size(), 1);
        EXPECT_TRUE(prompts.shown[0].startsWith("error: a name cannot hold control characters") ||
                    prompts.shown[0] ==
                        "error: the password is 31 bytes long; the server takes at most 30")
            << prompts.shown[0].toStdString();
        EXPECT_FALSE(window->Controller().HasSession());
    }

    StartLoopBack();
    prompts.adminPassword = "x";
    window->Item("minAdminlogin")->trigger();
    prompts.shown.clear();
    // After admin login, a room name containing CR LF is refused with a single prompt naming the
    // code point, and no room 2 appears.
    prompts.roomName = "Attic\r\nkick 2";
    window->Item("mniCreateRoom")->trigger();
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_TRUE(prompts.shown[0].contains("(it holds U+000D)"));
    EXPECT_EQ(window->Tree().RoomNode(2), nullptr);
}

namespace {
// A QObject that throws from event() for QEvent::User and passes every other event to QObject's
// own handling.
class TThrowing : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};
}  // namespace

TEST_F(MainWindow, AnExceptionLeavingAnEventHandlerIsShown) {
    TThrowing target;
    QEvent event(QEvent::User);
    // The exception thrown while Qt delivers the event reaches the handler SetUp installed,
    // carrying the runtime_error's message.
    QCoreApplication::sendEvent(&target, &event);
    EXPECT_EQ(exceptions, QStringList{"handler failed"});
}

TEST_F(MainWindow, WithoutATrayMinimisingKeepsTheWindow) {
    // The test environment must have no system tray, or this test would not cover the case it
    // names.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    window->show();
    window->showMinimized();
    // processEvents lets the window-state change be delivered before visibility is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindow, FirstStepsAreExplained) {
    // A link or the command line without a name or server: a sentence, no look-up.
    EXPECT_FALSE(window->ConnectTo({"", "voice.example.org", ""}));
    EXPECT_FALSE(window->ConnectTo({"ann", " ", ""}));
    ASSERT_EQ(prompts.shown.size(), 2);
    EXPECT_TRUE(prompts.shown[0].startsWith("error: Please enter a player name"));
    EXPECT_TRUE(prompts.shown[1].contains("(host[:port])"));
    EXPECT_FALSE(window->Controller().HasSession());

    // The loopback test with the push key selected is silent until the key is held.
    Control<QRadioButton>("rbKey")->setChecked(true);
    StartLoopBack();
    // With push to talk, starting the loop back leaves a hint naming the key in the status bar.
    EXPECT_EQ(window->statusBar()->currentMessage(), "Hold F12 to talk (push-to-talk).");
    window->Item("minDisconnectServer")->trigger();
    Control<QRadioButton>("rbVoice")->setChecked(true);
    // The bar is cleared before the voice-activation start, so an empty message proves that start
    // added no hint.
    window->statusBar()->clearMessage();
    StartLoopBack();
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
}

TEST_F(MainWindow, KickingAsksFirstNamingThePlayer) {
    StartLoopBack();
    // Adds Ann as player 5 in room 1 and selects her node for the popup's kick item.
    Session().PlayerJoined(5, 1, "Ann");
    window->Tree().setCurrentItem(window->Tree().PlayerNode(5));
    prompts.confirmAnswer = false;
    window->Item("puiKickplayer")->trigger();
    ASSERT_FALSE(prompts.shown.isEmpty());
    EXPECT_EQ(prompts.shown.last(),
              QString::fromUtf8("confirm: Kick \u2068Ann\u2069 off the server?"));
    // Answering no to the confirm that names her leaves her node; answering yes removes it.
    EXPECT_NE(window->Tree().PlayerNode(5), nullptr) << "No: nobody is kicked";
    prompts.confirmAnswer = true;
    window->Item("puiKickplayer")->trigger();
    EXPECT_EQ(window->Tree().PlayerNode(5), nullptr);
}

TEST_F(MainWindow, TrayClickMutesAndToolTip) {
    auto* icon = window->findChild<QSystemTrayIcon*>();
    ASSERT_NE(icon, nullptr);
    // Before any session, the tray tooltip reads as not connected.
    EXPECT_EQ(icon->toolTip(), "Chorvanta: not connected");

    // One click shows a hidden window and hides a shown one.
    window->hide();
    // Emitting activated directly stands in for a click on the icon, and each one toggles the
    // window's visibility.
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible());
    emit icon->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());

    // The menu's mute items are the Settings tab's boxes, both ways.
    for (auto [item, box] :
         {std::pair{"TrayMicMute", "cbMicMute"}, std::pair{"TraySpeakerMute", "cbMuteSpeaker"}}) {
        QAction* action = window->Item(item);
        ASSERT_NE(action, nullptr) << item;
        EXPECT_TRUE(window->TrayMenu()->actions().contains(action)) << item;
        EXPECT_FALSE(action->isChecked());
        action->trigger();
        EXPECT_TRUE(Control<QCheckBox>(box)->isChecked()) << item;
        Control<QCheckBox>(box)->setChecked(false);
        EXPECT_FALSE(action->isChecked()) << item;
    }
    // Leaves the microphone muted so the connected tooltip below includes it.
    window->Item("TrayMicMute")->trigger();
    EXPECT_TRUE(window->CurrentSettings().MicMute);

    StartLoopBack();
    EXPECT_EQ(icon->toolTip(),
              "Chorvanta: connected to the loop back test, room Lobby; microphone muted");
    // The room name holds markup, so the tooltip comes back wrapped in <qt> with < and > escaped,
    // and the name shows as typed.
    Session().RoomCreated(2, "<b>Attic</b>");
    Session().ChangeRoom(2);
    EXPECT_EQ(icon->toolTip(),
              "<qt>Chorvanta: connected to the loop back test, room "
              "&lt;b&gt;Attic&lt;/b&gt;; microphone muted</qt>");
    // Unmutes before disconnecting; the disconnected tooltip then reads the same as at the start.
    window->Item("TrayMicMute")->trigger();
    window->Item("minDisconnectServer")->trigger();
    EXPECT_EQ(icon->toolTip(), "Chorvanta: not connected");
}

TEST_F(MainWindow, KeyboardAndMouseReachTheTreeAsExpected) {
    // Alt and a letter open the menus; what they read is unchanged.
    QStringList titles;
    for (QAction* a : window->menuBar()->actions()) titles << a->text();
    // The menu titles keep their & mnemonics, which give the Alt shortcuts.
    EXPECT_EQ(titles, (QStringList{"&Connection", "Co&mmands", "&Help"}));

    StartLoopBack();
    TRoomTree& tree = window->Tree();
    // The own entry is bold and other players are not; each player's tooltip carries the name.
    EXPECT_TRUE(tree.PlayerNode(1)->font(0).bold()) << "the own entry stands out";
    Session().PlayerJoined(5, 1, "Ann");
    EXPECT_FALSE(tree.PlayerNode(5)->font(0).bold());
    EXPECT_EQ(tree.PlayerNode(5)->toolTip(0), "Ann");
    // The room is named where the bar has room beside the own name.
    auto* room = Control<QLabel>("StatusRoom");
    EXPECT_EQ(room->toolTip(), "Your room: Lobby");
    window->show();  // a hidden window gets its resize only when shown
    window->resize(500, 500);
    QApplication::processEvents();
    // At 500 pixels wide, the room label fits beside the own name; isVisibleTo checks it relative
    // to the window.
    EXPECT_TRUE(room->isVisibleTo(window.get()));
    EXPECT_EQ(room->text(), "Lobby");

    // Shift+F10 and the Menu key open the popup of the selected node.
    QList<QTreeWidgetItem*> asked;
    // Records each popup request; both Shift+F10 and a keyboard context-menu event on the viewport
    // must ask for the selected node.
    QObject::connect(&tree, &TRoomTree::roomPopupRequested,
                     [&](QTreeWidgetItem* node, const QPoint&) { asked << node; });
    tree.setCurrentItem(tree.PlayerNode(5));
    QTest::keyClick(&tree, Qt::Key_F10, Qt::ShiftModifier);
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1), QPoint(1, 1));
    QApplication::sendEvent(tree.viewport(), &menuKey);
    EXPECT_EQ(asked, (QList<QTreeWidgetItem*>{tree.PlayerNode(5), tree.PlayerNode(5)}));
    // Hides the popup the requests opened, before the activation checks.
    window->RoomPopup()->hide();

    // Enter or a double click on another room goes there; on a player nothing happens.
    Session().RoomCreated(2, "Attic");
    // Activating a player node leaves the own room at 1, while activating room 2 moves there,
    // keeps the own entry bold and updates the room label.
    emit tree.itemActivated(tree.PlayerNode(5), 0);
    EXPECT_EQ(Session().OwnRoomId, 1);
    emit tree.itemActivated(tree.RoomNode(2), 0);
    EXPECT_EQ(Session().OwnRoomId, 2);
    EXPECT_TRUE(tree.PlayerNode(1)->font(0).bold()) << "still marked after the move";
    EXPECT_EQ(room->text(), "Attic");
    window->Item("minDisconnectServer")->trigger();
    // After disconnecting, the room label is hidden again.
    EXPECT_FALSE(room->isVisibleTo(window.get()));
}

TEST_F(MainWindow, SizeAndPlaceComeBackAndTheTreeGrows) {
    window->show();
    const int treeHeight = window->Tree().height();
    window->resize(400, 560);
    QApplication::processEvents();
    // Growing the window to 400×560 gives the tree more than 50 extra pixels of height.
    EXPECT_GT(window->Tree().height(), treeHeight + 50) << "the tree takes the new room";

    window->move(30, 40);
    const TWindowPlacement p = window->Placement();
    // Placement records position, size and a false flag, and a new window given it through
    // ApplyPlacement reproduces the same size and position.
    EXPECT_EQ(p, (TWindowPlacement{30, 40, 400, 560, false}));
    TfrmMain next(devices, prompts);
    next.ApplyPlacement(p);
    EXPECT_EQ(next.size(), QSize(400, 560));
    EXPECT_EQ(next.pos(), QPoint(30, 40));

    // Too small a size grows to the smallest; a place on no screen is left to the default.
    TfrmMain odd(devices, prompts);
    const QPoint centred = odd.pos();
    // A 100×100 size is below the smallest, so it grows to 250×432; the position is on no screen,
    // so the window keeps its default position.
    odd.ApplyPlacement({-5000, 9000, 100, 100, false});
    EXPECT_EQ(odd.size(), QSize(250, 432));
    EXPECT_EQ(odd.pos(), centred);
    // A place near the screen's edge (a larger scale factor now) keeps the whole window on it.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TfrmMain edge(devices, prompts);
    // Placed 10 pixels inside the bottom-right corner of the available area at 300×450, the window
    // must be moved so its whole rectangle fits on the screen.
    edge.ApplyPlacement({area.right() - 10, area.bottom() - 10, 300, 450, false});
    EXPECT_TRUE(area.contains(QRect(edge.pos(), edge.size()))) << edge.pos().x();
    // No stored size: a first start keeps the default.
    const QSize first = odd.size();
    // A default-constructed placement leaves the current size unchanged.
    odd.ApplyPlacement({});
    EXPECT_EQ(odd.size(), first);
}
