// The listener's own controls in the main window: the level meter, noise suppression, the sound
// device lists and the per-player volume and mute of the player popup.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "FakeClient.h"
#include "audio/device/DeviceError.h"
#include "audio/device/FakeSoundBackend.h"
#include "ui/Application.h"
#include "ui/Fakes.h"
#include "ui/LevelMeter.h"
#include "ui/MainWindow.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;

namespace {

// A sound system whose device lists the test sets.
class TListingDevices : public TFakeSoundBackend {
  public:
    TListingDevices() { List({"USB Headset", "default", "Webcam Mic"}); }
    void List(const std::vector<std::string>& inputs) {
        // The first of each direction is the system's default.
        std::vector<TDevice> devices;
        for (const auto& n : inputs)
            devices.push_back({n, TSoundDirection::Capture, 8000, devices.empty(), {}, {}, {}});
        devices.push_back({"USB Headset", TSoundDirection::Playback, 8000, true, {}, {}, {}});
        devices.push_back(
            {"alsa_output.hdmi", TSoundDirection::Playback, 8000, false, {}, {}, {}, "HDMI"});
        SetDevices(devices);
    }
};

class TVolumePrompts : public TFakePrompts {
  public:
    std::vector<int> previews;  // what the dialog lets the user hear while it runs
    int answer = -1;
    int asked = -1;
    int RunPlayerVolume(const QString& name, int percent,
                        const std::function<void(int)>& preview) override {
        shown << "volume: " + name;
        asked = percent;
        for (int p : previews) preview(p);
        if (answer < 0) preview(percent);  // a cancel puts the old volume back
        return answer;
    }
};

struct ListenerControls : ::testing::Test {
    TListingDevices devices;
    TVolumePrompts prompts;
    QStringList exceptions;
    TExceptionHandler oldHandler;
    std::unique_ptr<TfrmMain> window;

    void SetUp() override {
        oldHandler = SetExceptionHandler([this](const QString& text) { exceptions << text; });
        window = std::make_unique<TfrmMain>(devices, prompts);
    }
    void TearDown() override {
        window.reset();
        SetExceptionHandler(oldHandler);
        EXPECT_TRUE(exceptions.isEmpty()) << exceptions.join("\n").toStdString();
    }
    TClient& Session() { return *window->Controller().Session(); }
    TSoundRoute& Route() { return window->Controller().Route(); }
    template <class W>
    W* Control(const char* name) {
        return window->findChild<W*>(name);
    }
    TLevelMeter& Meter() { return *Control<TLevelMeter>("lvMicLevel"); }
    void Feed(const std::vector<std::int16_t>& frame) {
        window->Controller().ACMInBufferFull(frame.data(), static_cast<int>(frame.size() * 2));
    }
    // A loopback session with two more players in the lobby.
    void StartWithPlayers() {
        window->Item("mniConnectLoopBack")->trigger();
        Session().PlayerJoined(5, 1, "Ann");
        Session().PlayerJoined(6, 1, "Bob");
    }
    void Select(PlayerId player) {
        window->Tree().setCurrentItem(window->Tree().PlayerNode(player));
    }
    TNodeImage Icon(PlayerId player) {
        return TRoomTree::NodeImage(window->Tree().PlayerNode(player));
    }
};

// A frame of the given peak level.
std::vector<std::int16_t> Frame(int level) {
    std::vector<std::int16_t> f(1920, 0);
    f[100] = static_cast<std::int16_t>(level);
    f[200] = static_cast<std::int16_t>(-level);
    return f;
}

TEST_F(ListenerControls, MeterFollowsEachFrameAndTheSlider) {
    // Threshold of position 15 shown before any session.
    EXPECT_NEAR(Meter().reading().ThresholdPosition, 0.75, 0.001);
    window->Item("mniConnectLoopBack")->trigger();
    Feed(Frame(20000));
    EXPECT_EQ(window->Controller().Pipeline().Gate().Level, 20000);
    EXPECT_TRUE(Meter().reading().WouldSend);
    EXPECT_TRUE(Meter().sending());
    Feed(Frame(3000));
    EXPECT_NEAR(Meter().reading().Position, std::sqrt(3000 / 25205.0), 0.001);
    EXPECT_FALSE(Meter().sending());
    // The timer's empty call leaves the meter alone.
    window->Controller().ACMInBufferFull(nullptr, 0);
    EXPECT_NEAR(Meter().reading().Position, std::sqrt(3000 / 25205.0), 0.001);

    Control<QSlider>("tbActicvation")->setValue(5);
    EXPECT_NEAR(Meter().reading().ThresholdPosition, 0.25, 0.001);
    EXPECT_TRUE(Meter().reading().WouldSend);
    Control<QCheckBox>("cbMicMute")->setChecked(true);
    EXPECT_FALSE(Meter().sending());
    Control<QCheckBox>("cbMicMute")->setChecked(false);
    Control<QRadioButton>("rbKey")->setChecked(true);
    EXPECT_FALSE(Meter().thresholdShown());
    window->Item("minDisconnectServer")->trigger();
    EXPECT_EQ(Meter().reading().Position, 0.0);
}

TEST_F(ListenerControls, NoiseSuppressionBoxAndSettings) {
    auto* box = window->findChild<QCheckBox*>();
    for (auto* b : window->findChildren<QCheckBox*>())
        if (b->text() == "Noise suppression") box = b;
    ASSERT_EQ(box->text(), "Noise suppression");
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(window->Controller().Denoise());
    box->setChecked(true);
    EXPECT_TRUE(window->Controller().Denoise());
    EXPECT_TRUE(window->ListenerSettings().Denoise);

    TListenerSettings s;
    s.Denoise = false;
    s.Devices = {"Webcam Mic", "Gone Speaker"};
    window->ApplyListenerSettings(s);
    EXPECT_FALSE(window->Controller().Denoise());
    const auto back = window->ListenerSettings();
    EXPECT_EQ(back.Devices, s.Devices);  // a missing device stays chosen for when it returns
    EXPECT_TRUE(prompts.shown.isEmpty()) << "no information box while loading";
}

TEST_F(ListenerControls, EchoCancellationBoxAppliesAtOnceWhileConnected) {
    auto* box = Control<QCheckBox>("cbEchoCancel");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Echo cancellation");
    EXPECT_EQ(box->accessibleName(), "Echo cancellation");
    EXPECT_TRUE(box->toolTip().contains("speakers instead of a headset"));
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(window->Controller().EchoCancel());

    StartWithPlayers();
    const TSoundRoute* route = &Route();
    box->setChecked(true);
    // No reconnect: the same session and route, the pipeline switched at once.
    EXPECT_TRUE(window->Controller().Session() != nullptr);
    EXPECT_EQ(&Route(), route);
    EXPECT_TRUE(Route().Pipeline().EchoCancel());
    EXPECT_TRUE(window->ListenerSettings().EchoCancel);
    EXPECT_TRUE(prompts.shown.isEmpty()) << "nothing asks for a reconnect";
    Feed(Frame(20000));
    box->setChecked(false);
    EXPECT_FALSE(Route().Pipeline().EchoCancel());

    // Stored only once switched on; loaded back into the box and the pipeline.
    TIniFile ini = TIniFile::Parse("[Processing]\r\nDenoise=0\r\n");
    TSettingsForm(TControlValues{}).SaveListener(ini);
    EXPECT_EQ(ini.Text().find("EchoCancel"), std::string::npos);
    TIniFile on = TIniFile::Parse("[Processing]\r\nDenoise=0\r\nEchoCancel=1\r\n");
    window->LoadListenerSettings(on);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(window->Controller().EchoCancel());
}

TEST_F(ListenerControls, TheThreeSectionsLoadIntoTheControlsAndSaveBack) {
    const char* const file =
        "[SoundSettings]\r\nnMicVol=7\r\n"
        "[Devices]\r\nInput=Webcam Mic\r\nOutput=\r\n"
        "[Processing]\r\nDenoise=1\r\n"
        "[PlayerVolume]\r\nAnn@loopback=40,1\r\n"
        "[Elsewhere]\r\nKept=1\r\n";
    TIniFile ini = TIniFile::Parse(file);
    window->LoadListenerSettings(ini);
    EXPECT_EQ(Control<QComboBox>("cbInputDevice")->currentText(), "Webcam Mic");
    EXPECT_EQ(Control<QComboBox>("cbOutputDevice")->currentText(), "Default");
    EXPECT_TRUE(window->Controller().Denoise());
    EXPECT_EQ(Route().ChosenInput(), "Webcam Mic");
    EXPECT_EQ(Route().ChosenOutput(), "");
    StartWithPlayers();
    EXPECT_EQ(Session().PlaybackGain(5), 0.0f);  // Ann, muted
    EXPECT_FLOAT_EQ(static_cast<float>(Session().PlayerGain(5)), 0.4f);

    TIniFile saved = TIniFile::Parse(file);
    window->SaveListenerSettings(saved);
    EXPECT_EQ(saved.Text(), file);
    EXPECT_TRUE(prompts.shown.isEmpty());
}

TEST_F(ListenerControls, DeviceListsStartWithDefaultAndAChangeIsTakenAtOnce) {
    auto* in = Control<QComboBox>("cbInputDevice");
    auto* out = Control<QComboBox>("cbOutputDevice");
    auto* pages = window->findChild<QTabWidget*>();
    // Asking the sound system is slow: not done at start, only when the settings are shown.
    window->LoadListenerSettings(TIniFile::Parse("[Devices]\r\nInput=Webcam Mic\r\n"));
    EXPECT_EQ(devices.ListCount(), 0);
    EXPECT_EQ(in->count(), 2);
    EXPECT_EQ(in->currentText(), "Webcam Mic");
    window->LoadListenerSettings(TIniFile::Parse(""));
    pages->setCurrentIndex(1);
    EXPECT_EQ(devices.ListCount(), 1);
    // The system's "default" device is "Default" already: listed once.
    ASSERT_EQ(in->count(), 3);
    EXPECT_EQ(in->itemText(0), "Default");
    EXPECT_EQ(in->itemText(2), "Webcam Mic");
    EXPECT_EQ(out->itemText(2), "HDMI");
    EXPECT_EQ(window->ListenerSettings().Devices, TDeviceChoice{});

    window->show();
    in->setCurrentIndex(2);
    EXPECT_TRUE(prompts.shown.isEmpty()) << "nothing waits for a reconnect";
    EXPECT_EQ(Route().ChosenInput(), "Webcam Mic");
    EXPECT_EQ(Route().ChosenOutput(), "");
    EXPECT_EQ(window->ListenerSettings().Devices.Input, "Webcam Mic");
    // Shown by its description, chosen and stored by its name.
    out->setCurrentIndex(2);
    EXPECT_EQ(Route().ChosenOutput(), "alsa_output.hdmi");
    EXPECT_EQ(window->ListenerSettings().Devices.Output, "alsa_output.hdmi");
    out->setCurrentIndex(0);

    // Shown again, the tab lists again: a device plugged in meanwhile appears, one unplugged
    // stays chosen until it returns.
    devices.List({"USB Headset", "Dock Mic"});
    pages->setCurrentIndex(0);
    pages->setCurrentIndex(1);
    EXPECT_EQ(devices.ListCount(), 2);
    ASSERT_EQ(in->count(), 4);
    EXPECT_EQ(in->itemText(2), "Dock Mic");
    EXPECT_EQ(in->currentText(), "Webcam Mic (not present)");

    // A device that went away mid-session: the note shows in the status bar.
    Route().OnDeviceFallback("Speaker \"HDMI\" is gone: playing on the default device");
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "Speaker \"HDMI\" is gone: playing on the default device");
}

// Device names are often wider than the settings column: the whole name is in the tooltip and
// in a list that opens wide enough for it.
TEST_F(ListenerControls, LongDeviceNamesCanBeReadInFull) {
    const std::string name = "HDA Intel PCH: ALC892 Analog Stereo Microphone (hw:0,0)";
    devices.List({name});
    window->show();
    window->findChild<QTabWidget*>()->setCurrentIndex(1);
    auto* in = Control<QComboBox>("cbInputDevice");
    in->setCurrentIndex(1);
    QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), in->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(in, &tip);
    EXPECT_EQ(in->toolTip().toStdString(), "Microphone device: " + name);
    ASSERT_LT(in->width(), in->fontMetrics().horizontalAdvance(QString::fromStdString(name)));
    in->showPopup();
    EXPECT_GE(in->view()->width(),
              in->fontMetrics().horizontalAdvance(QString::fromStdString(name)));
    in->hidePopup();
}

TEST_F(ListenerControls, PlayerVolumeAndLocalMuteAreAppliedAndRemembered) {
    StartWithPlayers();
    // The popup offers both for another player, not for the user.
    Select(1);
    window->PrepareRoomPopup(window->Tree().PlayerNode(1));
    EXPECT_FALSE(window->Item("puiVolume")->isVisible());
    Select(5);
    window->PrepareRoomPopup(window->Tree().PlayerNode(5));
    EXPECT_TRUE(window->Item("puiVolume")->isVisible());
    EXPECT_EQ(window->Item("puiVolume")->text(), "Volume…");
    EXPECT_EQ(window->Item("puiMuteLocally")->text(), "Mute locally");
    EXPECT_FALSE(window->Item("puiMuteLocally")->isChecked());

    // The slider is heard while it moves; OK keeps the value.
    prompts.previews = {30, 180};
    prompts.answer = 150;
    window->Item("puiVolume")->trigger();
    EXPECT_EQ(prompts.asked, 100);
    EXPECT_EQ(Session().PlaybackGain(5), 1.5f);
    EXPECT_EQ(Session().PlaybackGain(6), 1.0f);
    // Cancel puts the old volume back.
    prompts.answer = -1;
    window->Item("puiVolume")->trigger();
    EXPECT_EQ(prompts.asked, 150);
    EXPECT_EQ(Session().PlaybackGain(5), 1.5f);

    window->Item("puiMuteLocally")->trigger();
    EXPECT_TRUE(Session().PlayerMuted(5));
    EXPECT_EQ(Icon(5), TNodeImage::PlayerMuted);
    TPlayerSet talking;
    talking.Include(5);
    talking.Include(6);
    window->Tree().UpdateTalkIcons(talking, 1);
    EXPECT_EQ(Icon(5), TNodeImage::PlayerMuted);  // muted wins over talking
    EXPECT_EQ(Icon(6), TNodeImage::PlayerTalking);
    window->PrepareRoomPopup(window->Tree().PlayerNode(5));
    EXPECT_TRUE(window->Item("puiMuteLocally")->isChecked());

    // Ann leaves and comes back with another id: her volume and mute come back with her.
    Session().PlayerLeft(5);
    Session().PlayerJoined(9, 1, "ann");
    EXPECT_EQ(Session().PlayerGain(9), 1.5);
    EXPECT_TRUE(Session().PlayerMuted(9));
    EXPECT_EQ(Icon(9), TNodeImage::PlayerMuted);
    // ... and moving rooms keeps the picture.
    Session().RoomCreated(2, "Side");
    Session().DoChangeRoom(9, 2);
    EXPECT_EQ(Icon(9), TNodeImage::PlayerMuted);

    // Remembered per server: the next loopback session gets them again, a server does not.
    EXPECT_EQ(window->PlayerVolumes().Find("loopback", "Ann"), (TPlayerVolume{150, true}));
    EXPECT_EQ(window->PlayerVolumes().Find("example.org:8765", "Ann"), TPlayerVolume{});
    window->Item("minDisconnectServer")->trigger();
    StartWithPlayers();
    EXPECT_TRUE(Session().PlayerMuted(5));
    EXPECT_EQ(Icon(5), TNodeImage::PlayerMuted);

    // Unmuting at 100 % forgets the player.
    Select(5);
    window->Item("puiMuteLocally")->trigger();
    prompts.previews.clear();
    prompts.answer = 100;
    window->Item("puiVolume")->trigger();
    EXPECT_EQ(window->PlayerVolumes().Size(), 0u);
    EXPECT_EQ(Icon(5), TNodeImage::Player);
}

// Another speaker or microphone chosen while connected plays and records at once; the session,
// and the room, stay.
TEST(ListenerDevices, AnotherDeviceChosenWhileConnectedIsUsedAtOnce) {
    using D = TSoundDirection;
    TFakeSoundBackend backend{{
        {"Built-in Microphone", D::Capture, 8000, true, {}, {}, {}},
        {"USB Mic", D::Capture, 8000, false, {}, {}, {}},
        {"Built-in Speakers", D::Playback, 8000, true, {}, {}, {}},
        {"USB Headset", D::Playback, 8000, false, {}, {}, {}},
    }};
    TFakePrompts prompts;
    TfrmMain window(backend, prompts);
    window.show();
    window.findChild<QTabWidget*>()->setCurrentIndex(1);  // lists the devices
    window.Item("mniConnectLoopBack")->trigger();
    ASSERT_TRUE(window.Controller().IsConnected());
    TClient* session = window.Controller().Session();
    ASSERT_EQ(backend.Stream(D::Playback)->DeviceName(), "Built-in Speakers");

    auto* out = window.findChild<QComboBox*>("cbOutputDevice");
    auto* in = window.findChild<QComboBox*>("cbInputDevice");
    out->setCurrentIndex(out->findData(QString("USB Headset")));
    in->setCurrentIndex(in->findData(QString("USB Mic")));
    ASSERT_NE(backend.Stream(D::Playback), nullptr);
    EXPECT_EQ(backend.Stream(D::Playback)->DeviceName(), "USB Headset");
    EXPECT_EQ(backend.Stream(D::Capture)->DeviceName(), "USB Mic");
    EXPECT_EQ(backend.StreamCount(), 2u) << "the old devices are closed";
    EXPECT_EQ(window.Controller().Session(), session) << "the same session";
    EXPECT_TRUE(window.Controller().Route().PlaybackOpen());
    EXPECT_TRUE(window.Controller().Route().Capturing());
    EXPECT_TRUE(prompts.shown.isEmpty()) << prompts.shown.join("; ").toStdString();
}

TEST(ListenerDevices, ASpeakerGoneMidSessionMovesToTheDefaultAndTheSessionStays) {
    using D = TSoundDirection;
    TFakeSoundBackend backend{{
        {"Built-in Microphone", D::Capture, 8000, true, {}, {}, {}},
        {"Built-in Speakers", D::Playback, 8000, true, {}, {}, {}},
        {"USB Headset", D::Playback, 8000, false, {}, {}, {}},
    }};
    TFakePrompts prompts;
    TfrmMain window(backend, prompts);
    TListenerSettings s;
    s.Devices.Output = "USB Headset";
    window.ApplyListenerSettings(s);
    auto* out = window.findChild<QComboBox*>("cbOutputDevice");
    EXPECT_EQ(out->currentText(), "USB Headset");

    window.Item("mniConnectLoopBack")->trigger();
    ASSERT_TRUE(window.Controller().IsConnected());
    ASSERT_EQ(backend.Stream(D::Playback)->DeviceName(), "USB Headset");
    backend.Device(D::Playback, "USB Headset")->OpenError = TDeviceFault::NoDevice;
    backend.Stream(D::Playback)->Fail();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (backend.Stream(D::Playback)->DeviceName() != "Built-in Speakers" &&
           std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(backend.Stream(D::Playback)->DeviceName(), "Built-in Speakers");
    EXPECT_TRUE(window.Controller().IsConnected());
    EXPECT_EQ(window.statusBar()->currentMessage(),
              "Speaker \"USB Headset\" is gone: using the default device");
    // The choice itself is kept for the next connect.
    EXPECT_EQ(window.ListenerSettings().Devices.Output, "USB Headset");
    EXPECT_TRUE(prompts.shown.isEmpty());
}

}  // namespace

namespace {

// A session whose received voice can go to a feed, as the network session's can.
class TFeedClient : public orvane::testing::TFakeClient {
  public:
    using TFakeClient::TFakeClient;
    TVoiceFeed* Feed = nullptr;
    bool SetVoiceFeed(TVoiceFeed* feed) override {
        Feed = feed;
        if (feed) feed->Open(9);
        return true;
    }
    void GetPlayback(const std::int16_t*& buffer, int& byteCount, TPlayerSet& talking) override {
        buffer = nullptr;
        byteCount = 0;
        talking = Feed ? Feed->TakeTalking() : TPlayerSet{};
    }
};

}  // namespace

TEST_F(ListenerControls, LowDelayBoxIsStoredInItsOwnSectionAndSwitchesTheRouteAtOnce) {
    auto* box = Control<QCheckBox>("cbLowDelay");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Low delay");
    EXPECT_FALSE(box->toolTip().isEmpty());
    EXPECT_FALSE(box->isChecked());  // off when absent

    window->LoadListenerSettings(TIniFile::Parse("[Playback]\r\nLowDelay=1\r\n"));
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(prompts.shown.isEmpty()) << "no information box while loading";
    TIniFile saved = TIniFile::Parse("[SoundSettings]\r\nnMicVol=7\r\n");
    window->SaveListenerSettings(saved);
    EXPECT_EQ(saved.ReadString("Playback", "LowDelay", ""), "1");
    box->setChecked(false);
    window->SaveListenerSettings(saved);
    EXPECT_EQ(saved.ReadString("Playback", "LowDelay", ""), "0");
    TIniFile untouched = TIniFile::Parse("[SoundSettings]\r\nnMicVol=7\r\n");
    window->SaveListenerSettings(untouched);
    EXPECT_FALSE(untouched.SectionExists("Playback"));

    // The loopback has no received voice: it plays through the queue as before.
    box->setChecked(true);
    window->Item("mniConnectLoopBack")->trigger();
    EXPECT_FALSE(window->Controller().LowDelayActive());
    EXPECT_EQ(Route().Playback(), TPlaybackKind::Queue);
    EXPECT_EQ(window->Controller().PlayoutDelayMs(), -1);
    EXPECT_EQ(Route().Capture().Period(), 0.0);
    window->Item("minDisconnectServer")->trigger();

    // A session that hands its voice over plays on the low-delay output; the capture device
    // hands over short periods; the delay shows in the status bar.
    orvane::testing::TTrace trace;
    auto owned = std::make_unique<TFeedClient>(trace);
    TFeedClient* session = owned.get();
    session->AnswerLikeAServer = true;
    session->UseStandardFormat();
    window->Controller().StartSession(std::move(owned));
    window->Controller().StartSessionAudio(TVoiceSettings{}, true, true);
    ASSERT_TRUE(window->Controller().LowDelayActive());
    TLowDelayPlayout* playout = Route().Playout();
    ASSERT_NE(playout, nullptr);
    EXPECT_EQ(session->Feed, playout);
    EXPECT_GT(Route().Capture().Period(), 0.0);
    EXPECT_LE(Route().Capture().Period(), 0.02);
    EXPECT_EQ(Route().Ring(), nullptr);
    const std::uint8_t frame[144] = {};
    playout->Deliver(9, 1, frame, sizeof frame);
    std::vector<std::int16_t> out(160);
    for (int i = 0; i < 10; ++i) playout->Render(out.data(), 160);
    window->Controller().ACMInBufferFull(nullptr, 0);
    EXPECT_GE(window->Controller().PlayoutDelayMs(), 0);
    auto* delay = window->findChild<QLabel*>("StatusPlayoutDelay");
    ASSERT_NE(delay, nullptr);
    EXPECT_TRUE(delay->text().endsWith(" ms")) << delay->text().toStdString();
    EXPECT_TRUE(delay->toolTip().startsWith("Playout delay"));
    EXPECT_FALSE(delay->isHidden());

    // Switched while connected: the session's voices move to the route asked for at connect
    // (here the ring) and back, at once, without a word about reconnecting.
    prompts.shown.clear();
    box->setChecked(false);
    EXPECT_FALSE(window->Controller().LowDelayActive());
    EXPECT_TRUE(window->Controller().UseDirectXActive());
    EXPECT_EQ(session->Feed, nullptr);
    EXPECT_EQ(window->Controller().Session(), session);
    box->setChecked(true);
    EXPECT_TRUE(window->Controller().LowDelayActive());
    EXPECT_EQ(session->Feed, Route().Playout());
    EXPECT_TRUE(prompts.shown.isEmpty());
    window->Controller().Disconnect();
    EXPECT_FALSE(window->Controller().LowDelayActive());
    // A disconnected window has no playout, nor a figure of one left in its bar.
    EXPECT_TRUE(delay->isHidden());
}
