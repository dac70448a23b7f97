// Which moments of a session play which sound, through the window's own output stage.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QSpinBox>
#include <QTimer>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "audio/CueSound.h"
#include "audio/CueSource.h"
#include "cli/Process.h"
#include "support/QtUntil.h"
#include "ui/Announcements.h"
#include "ui/Application.h"
#include "ui/EventSwitches.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"
#include "ui/TreeSearch.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;
using orvane::cli::test::TCliProcess;
using orvane::cli::test::TServerProcess;
using orvane::test::UntilEvents;
using orvane::util::TIniFile;

// Every sound event starts enabled, with the keys in exactly this order, since whole vectors are
// compared. The push-to-talk event is offered to sounds alone and to neither speech nor
// notifications.
TEST(SoundSwitches, OwnSectionVolumeAndThePushKeyOfferedToSoundsOnly) {
    TAnnouncements s(TEventOutput::Sound);
    EXPECT_STREQ(s.Section(), "Sounds");
    std::vector<std::string> keys;
    for (const auto& e : AnnounceEvents(TEventOutput::Sound)) {
        keys.push_back(e.Key);
        EXPECT_TRUE(s.Enabled(e.Event)) << e.Key << " on by default";
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"Lost", "Reconnected", "RoomChanged", "PlayerJoined",
                                        "PlayerLeft", "MicrophoneMuted", "Kicked", "PushToTalk"}));
    for (TEventOutput other : {TEventOutput::Speech, TEventOutput::Notification})
        for (const auto& e : AnnounceEvents(other))
            EXPECT_NE(e.Event, TAnnounceEvent::PushToTalk) << "a sound only";
    // The sound volume starts at 50 percent.
    EXPECT_EQ(s.Volume(), 50);

    // Saving an untouched object writes no Sounds section at all, so an unchanged settings file
    // gains nothing.
    TIniFile ini;
    s.Save(ini);
    EXPECT_FALSE(ini.SectionExists("Sounds")) << "as default: nothing written";
    // 250 is clamped to 100, and PlayerLeft=0 switches off only that event. The master switch is
    // absent from the text, so it stays on.
    s.Load(TIniFile::Parse("[Sounds]\r\nVolume=250\r\nPlayerLeft=0\r\n"));
    EXPECT_EQ(s.Volume(), 100) << "clamped";
    EXPECT_TRUE(s.AllEnabled()) << "on when absent";
    EXPECT_FALSE(s.Told(TAnnounceEvent::PlayerLeft));
    // Enabled=0 is the master switch, and -3 clamps to 0. With the master switch off, Told is
    // false even for PlayerJoined, whose own switch was never turned off.
    s.Load(TIniFile::Parse("[Sounds]\r\nVolume=-3\r\nEnabled=0\r\n"));
    EXPECT_EQ(s.Volume(), 0);
    EXPECT_FALSE(s.Told(TAnnounceEvent::PlayerJoined));
    // Round trip: the master switch back on and volume 30 are non-default, so Save writes them,
    // and a fresh object loading the same ini reads them back.
    s.SetAllEnabled(true);
    s.SetVolume(30);
    s.Save(ini);
    TAnnouncements back(TEventOutput::Sound);
    back.Load(ini);
    EXPECT_EQ(back.Volume(), 30);
    EXPECT_TRUE(back.Told(TAnnounceEvent::PlayerJoined));
}

// With notifications as column 0 and sounds as column 1, checkbox names end in the column index,
// so the push-to-talk box exists only as _1.
TEST(SoundSwitches, TheDialogHasASoundsColumnAndTheVolume) {
    TAnnouncements notifications(TEventOutput::Notification), sounds(TEventOutput::Sound);
    TfrmEventSwitches dialog;
    // Execute runs the dialog's own loop, so the checks run from a zero-delay timer once that loop
    // has started, and accept() ends it.
    QTimer::singleShot(0, &dialog, [&] {
        auto* push = dialog.findChild<QCheckBox*>("cbPushToTalk_1");
        ASSERT_NE(push, nullptr);
        EXPECT_EQ(push->accessibleName(), "Sounds: Push-to-talk key pressed or released");
        EXPECT_EQ(dialog.findChild<QCheckBox*>("cbPushToTalk_0"), nullptr);
        push->setChecked(false);
        auto* volume = dialog.findChild<QSpinBox*>("seSoundVolume");
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->accessibleName(), "Sound volume");
        EXPECT_TRUE(volume->focusPolicy() & Qt::TabFocus);
        EXPECT_EQ(volume->value(), 50);
        volume->setValue(80);
        dialog.accept();
    });
    // Once accepted, the unchecked box and the new spin box value are written back into the sounds
    // object passed in.
    ASSERT_TRUE(dialog.Execute({&notifications, &sounds}));
    EXPECT_FALSE(sounds.Enabled(TAnnounceEvent::PushToTalk));
    EXPECT_EQ(sounds.Volume(), 80);
}

namespace {

// An empty buffer counts as silent too, since all_of over nothing holds.
bool Silent(const std::vector<std::int16_t>& v) {
    return std::all_of(v.begin(), v.end(), [](std::int16_t s) { return s == 0; });
}

// Each test starts its own server process and a main window on fake devices and prompts. It
// connects through the window's own menu item and collects every text the application's exception
// handler receives.
struct WindowSounds : ::testing::Test {
    TServerProcess server;
    TFakeDevices devices;
    TFakePrompts prompts;
    std::unique_ptr<TfrmMain> window;
    QStringList exceptions;
    TExceptionHandler old;

    void SetUp() override {
        // The previous handler is kept so TearDown can put it back, and any collected exception
        // fails the test there.
        old = SetExceptionHandler([this](const QString& text) { exceptions << text; });
        window = std::make_unique<TfrmMain>(devices, prompts);
        // The fake prompt answers the connect dialog with a player name and the server's local
        // port.
        prompts.connectAnswers = {
            TConnectRequest{"Dana", QString("127.0.0.1:%1").arg(server.Port()), ""}};
        window->Item("mniConnectServer")->trigger();
        ASSERT_TRUE(window->Controller().IsConnected()) << prompts.shown.join("|").toStdString();
    }
    void TearDown() override {
        // The window goes before the handler is restored, so exceptions raised while it closes are
        // still collected.
        window.reset();
        SetExceptionHandler(old);
        EXPECT_TRUE(exceptions.isEmpty()) << exceptions.join("|").toStdString();
    }
    QTreeWidgetItem* Node(const QString& text) {
        return FindNode(window->Tree().ServerNode(), text);
    }
    // What the window's speaker plays next, up to the end of what it plays (nobody talks).
    std::vector<std::int16_t> Heard() {
        // Renders three seconds of the mixer at the current sound clock, then drops trailing
        // zeros. A shorter cue thus compares at its own length, and silence comes back empty. The
        // kicked step calls it once only to pass over a join cue.
        std::vector<std::int16_t> out(3 * TOutputMixer::Rate);
        window->Controller().Route().Mixer().Render(out.data(), static_cast<int>(out.size()),
                                                    TSoundClock::now());
        while (!out.empty() && out.back() == 0) out.pop_back();
        return out;
    }
    // The cue's file at the window's sound volume.
    static std::vector<std::int16_t> Cue(TCue cue, int percent) {
        // Each sample is scaled by percent/100 and rounded to nearest, e.g. 1001 at 50 percent
        // gives 500.5, which lround makes 501. Trailing zeros go as in Heard, so both sides have
        // the same length.
        std::vector<std::int16_t> v = TCueSound::Load(SoundsDir() + "/" + CueFileName(cue));
        for (auto& s : v) s = static_cast<std::int16_t>(std::lround(s * (percent / 100.0f)));
        while (!v.empty() && v.back() == 0) v.pop_back();
        return v;
    }
};

}  // namespace

TEST_F(WindowSounds, EachMomentPlaysItsSoundUnlessSwitchedOff) {
    // Steps share one session in order, each starting from the state the previous left.
    ASSERT_TRUE(Silent(Heard())) << "connecting plays nothing";
    TCliProcess alice(server.ClientArgs("Alice"));
    TSessionController& c = window->Controller();
    // Moves the own player to the room of that name and waits until the session reports it there.
    // A name that matches no room does nothing.
    auto moveTo = [&](const std::string& name) {
        for (const auto& r : c.Session()->Rooms)
            if (r.Name == name) {
                const RoomId id = r.Id;
                c.Session()->ChangeRoom(id);
                ASSERT_TRUE(UntilEvents([&] { return c.Session()->OwnRoomId == id; }));
            }
    };
    struct TStep {
        const char* Name;
        std::function<void()> Do;
        std::optional<TCue> Expected;  // none: silent
        int Volume = 50;
    };
    const std::vector<TStep> steps = {
        {"a peer joins the room",
         [&] {
             // Alice's client starts on the same server, and her arrival is the first step, heard
             // once her node shows in the tree.
             alice.WaitForEvent("snapshot");
             ASSERT_TRUE(UntilEvents([&] { return Node("Alice") != nullptr; }));
         },
         TCue::Join},
        {"microphone muted", [&] { window->Mute().ToggleMute(); }, TCue::Muted},
        {"microphone on at full volume",
         [&] {
             // A new volume reaches the output stage only through ApplySoundVolume. The second
             // toggle switches the microphone back on.
             window->Sounds().SetVolume(100);
             window->ApplySoundVolume();
             window->Mute().ToggleMute();
         },
         TCue::Unmuted, 100},
        {"the peer leaves the room",
         [&] {
             // Back to 50 so the Leave cue compares at the default level.
             window->Sounds().SetVolume(50);
             window->ApplySoundVolume();
             // Alice logs in as admin to create room Music, then moves to room 2 and out of the
             // user's room, as her node under Music shows.
             alice.Send("admin adminpw");
             alice.Send("create Music");
             ASSERT_TRUE(UntilEvents([&] { return Node("Music") != nullptr; }));
             alice.Send("room 2");
             ASSERT_TRUE(UntilEvents(
                 [&] { return Node("Alice") && Node("Alice")->parent() == Node("Music"); }));
         },
         TCue::Leave},
        {"the user moves", [&] { moveTo("Music"); }, TCue::Moved},
        {"switched off: the peer leaves unheard",
         [&] {
             // Only PlayerLeft is off, so Alice leaving Music, where the user now is, must stay
             // unheard.
             window->Sounds().SetEnabled(TAnnounceEvent::PlayerLeft, false);
             alice.Send("room 1");
             ASSERT_TRUE(UntilEvents(
                 [&] { return Node("Alice") && Node("Alice")->parent() != Node("Music"); }));
         },
         std::nullopt},
        {"sounds off: moving is unheard",
         [&] {
             // The master switch silences the move to Lobby although Moved itself stays enabled.
             window->Sounds().SetAllEnabled(false);
             moveTo("Lobby");
         },
         std::nullopt},
        {"the server goes away",
         [&] {
             window->Sounds().SetAllEnabled(true);
             // Stopping the server starts the automatic reconnect, which plays the Lost cue.
             server.Stop();
             ASSERT_TRUE(UntilEvents([&] { return c.ReconnectActive(); }));
         },
         TCue::Lost},
        {"back after the automatic reconnect",
         [&] {
             server.Start();
             // The reconnect may take several attempts, hence the longer 20 second wait.
             ASSERT_TRUE(UntilEvents([&] { return c.IsConnected() && !c.ReconnectActive(); },
                                     std::chrono::seconds(20)));
         },
         TCue::Back},
        {"kicked",
         [&] {
             // Waiting for Root's node makes sure its join cue is queued before Heard passes over
             // it, so the kick's Lost cue is heard alone.
             TCliProcess admin(server.ClientArgs("Root"));
             admin.WaitForEvent("snapshot");
             admin.Send("admin adminpw");
             admin.WaitForEvent("admin");
             ASSERT_TRUE(UntilEvents([&] { return Node("Root") != nullptr; }));
             Heard();  // Root's coming
             // Being kicked by player id ends the session and plays the same Lost cue as a lost
             // connection.
             admin.Send("kick " + std::to_string(int{c.Session()->OwnPlayerId}));
             ASSERT_TRUE(UntilEvents([&] { return !c.HasSession(); }));
         },
         TCue::Lost},
    };
    for (const TStep& step : steps) {
        // The step name appears in any failure. A failed ASSERT inside Do leaves only its lambda,
        // so the comparison still runs.
        SCOPED_TRACE(step.Name);
        step.Do();
        const std::vector<std::int16_t> heard = Heard();
        // An expected cue must match sample for sample, and no cue means nothing at all was
        // played.
        if (step.Expected)
            EXPECT_EQ(heard, Cue(*step.Expected, step.Volume));
        else
            EXPECT_TRUE(heard.empty());
    }
}
