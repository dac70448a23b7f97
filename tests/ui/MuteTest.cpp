/*
 * Tests the mute and deafen rules, the table that turns key reports into commands, and the main
 * window that shows and stores both. The window is built on fake devices and prompts and a
 * keyboard hook loaded from a stub library. A single key press must mute or deafen once, however
 * many sources report it. The menu, tray, settings boxes, status panel, tree node and window icon
 * must all reflect one state. The chosen keys go to an INI section, and the push key's cue sounds
 * are rendered from the output mixer and compared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <string>
#include <vector>

#include "audio/CueSound.h"
#include "audio/CueSource.h"
#include "hook/client/KeyBoardHook.h"
#include "hook/lib/KeyMap.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"
#include "ui/MuteKeys.h"
#include "ui/MuteState.h"
#include "ui/Settings.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;

namespace {

// One case: the mic and speaker states to start from, an action given as a captureless lambda
// converted to a function pointer, and the expected mic, speaker and deafen states.
struct TMuteCase {
    const char* Name;
    bool MicBefore, SpeakerBefore;
    void (*Do)(TMuteState&);
    bool Mic, Speaker, Deafened;
};

}  // namespace

// A deafen remembers the mic state it found. Undeafening restores that state, and unmuting either
// side ends the deafen. Two speakers muted by hand come back muted after a deafen and undeafen,
// but are not counted as deafened.
TEST(MuteState, DeafenMutesBothAndUndoesToWhatWasBefore) {
    const std::vector<TMuteCase> cases = {
        {"deafen", false, false, [](TMuteState& s) { s.ToggleDeafen(); }, true, true, true},
        {"deafen twice", false, false,
         [](TMuteState& s) {
             s.ToggleDeafen();
             s.ToggleDeafen();
         },
         false, false, false},
        {"mic muted before stays muted", true, false,
         [](TMuteState& s) {
             s.ToggleDeafen();
             s.ToggleDeafen();
         },
         true, false, false},
        {"unmuting the mic undeafens, speaker back on", false, false,
         [](TMuteState& s) {
             s.ToggleDeafen();
             s.ToggleMic();
         },
         false, false, false},
        {"unmuting the speaker undeafens, mic back as before", true, false,
         [](TMuteState& s) {
             s.ToggleDeafen();
             s.SetSpeakerMuted(false);
         },
         true, false, false},
        {"muting the muted mic keeps the deafen", false, false,
         [](TMuteState& s) {
             s.ToggleDeafen();
             s.SetMicMuted(true);
         },
         true, true, true},
        {"both muted by hand is no deafen", false, false,
         [](TMuteState& s) {
             s.SetMicMuted(true);
             s.SetSpeakerMuted(true);
             s.ToggleDeafen();
             s.ToggleDeafen();
         },
         true, true, false},
    };
    for (const TMuteCase& c : cases) {
        // Each case starts from a new state, so no deafen memory leaks between cases.
        TMuteState s;
        s.SetMicMuted(c.MicBefore);
        s.SetSpeakerMuted(c.SpeakerBefore);
        c.Do(s);
        EXPECT_EQ(s.MicMuted(), c.Mic) << c.Name;
        EXPECT_EQ(s.SpeakerMuted(), c.Speaker) << c.Name;
        EXPECT_EQ(s.Deafened(), c.Deafened) << c.Name;
    }
}

// Key takes a key code, the hook's flags and a time in milliseconds. It returns a command only for
// a new press of a chosen key.
TEST(MuteKeys, OneCommandPerPressWhateverReportsIt) {
    using C = TMuteKeys::TCommand;
    const std::uint32_t release = tapwick::FlagRelease;
    const std::uint32_t repeat = tapwick::FlagWasDown;
    TMuteKeys keys;
    // Before SetKeys no key is chosen, so even key 120 yields nothing.
    EXPECT_EQ(keys.Key(120, 0, 0), C::None) << "no keys chosen";
    keys.Key(120, release, 0);
    keys.SetKeys(120, 121);
    // The listener and the window both report a press, then repeats, then both releases.
    EXPECT_EQ(keys.Key(120, 0, 1000), C::ToggleMute);
    EXPECT_EQ(keys.Key(120, 0, 1001), C::None) << "the same press from the second source";
    EXPECT_EQ(keys.Key(120, repeat, 1500), C::None);
    EXPECT_EQ(keys.Key(120, release, 1600), C::None);
    EXPECT_EQ(keys.Key(120, release, 1601), C::None);
    // A quick tap seen whole by one source first, then by the other.
    EXPECT_EQ(keys.Key(120, 0, 3000), C::ToggleMute);
    EXPECT_EQ(keys.Key(120, release, 3030), C::None);
    EXPECT_EQ(keys.Key(120, 0, 3031), C::None) << "the same tap from the second source";
    EXPECT_EQ(keys.Key(120, release, 3060), C::None);
    EXPECT_EQ(keys.Key(120, 0, 3400), C::ToggleMute) << "the next tap";
    // Key 121 toggles deafen even while 120 is still down, since 120 got no release after 3400.
    EXPECT_EQ(keys.Key(121, 0, 3450), C::ToggleDeafen) << "held together with mute";
    EXPECT_EQ(keys.Key(122, 0, 3500), C::None) << "another key";
    // A release the window never saw (the focus went elsewhere): the next press counts.
    keys.FocusLost();
    EXPECT_EQ(keys.Key(121, 0, 5000), C::ToggleDeafen);
    EXPECT_EQ(keys.Key(121, repeat, 5500), C::None) << "a held key's repeats after the focus loss";
    // Only the low 16 bits of the code are compared, so this releases key 120, and its press at
    // 6000 toggles mute again.
    EXPECT_EQ(keys.Key(0x10000 | 120, release, 5600), C::None) << "low 16 bits count";
    EXPECT_EQ(keys.Key(120, 0, 6000), C::ToggleMute);
}

namespace {

// The hook loads the stub library built with the tests, with a second name made unique per process
// by its pid. Its errors are collected through the callback.
struct MuteWindow : ::testing::Test {
    TFakeDevices devices;
    TFakePrompts prompts;
    std::vector<std::string> errors;
    TKeyBoardHook hook{
        [this](const std::string& text) { errors.push_back(text); },
        {ORVANE_BINARY_DIR "/tests/libhook_stub.so", "OrvaneMuteKeys" + std::to_string(getpid())}};
    std::unique_ptr<TfrmMain> window;

    void SetUp() override {
        // The hook was built before SetUp, so any error it reported during loading is already in
        // the list.
        ASSERT_TRUE(errors.empty());
        window = std::make_unique<TfrmMain>(devices, prompts, &hook);
    }
    // findChild looks the widget up by object name and yields null if there is none.
    QCheckBox* Box(const char* name) { return window->findChild<QCheckBox*>(name); }
    QLabel* MutePanel() { return window->findChild<QLabel*>("StatusMute"); }
    // A tap of the key, as a person makes them: apart from the last one.
    void Press(std::uint16_t key) {
        // Waiting past SameTapMs first keeps the key table from merging this tap with the previous
        // one. The press and release then go through the hook like any key source.
        QTest::qWait(TMuteKeys::SameTapMs + 10);
        hook.KeyMessage(key, 0);
        hook.KeyMessage(key, tapwick::FlagRelease);
    }
    // The window's icon as pixels: equal icons draw alike.
    QImage IconImage() { return window->windowIcon().pixmap(32, 32).toImage(); }
    // The image of the user's own node, player 1, in the room tree.
    TNodeImage OwnImage() { return TRoomTree::NodeImage(window->Tree().PlayerNode(1)); }
};

}  // namespace

TEST_F(MuteWindow, KeysMenuAndTrayMuteAndDeafenAndEveryPlaceShowsIt) {
    // Mute key 120 and deafen key 121; the plain icon is captured after connecting to the loopback
    // server.
    window->SetShortcutKeys({120, 121});  // F9, F10
    window->Item("mniConnectLoopBack")->trigger();
    const QImage plain = IconImage();
    QAction* mute = window->Item("mniMuteMicrophone");
    QAction* deafen = window->Item("mniDeafen");
    ASSERT_NE(mute, nullptr);
    ASSERT_NE(deafen, nullptr);
    // In the Commands menu, checkable, with their keys; deafen in the tray's menu too.
    QMenu* commands = window->menuBar()->actions()[1]->menu();
    EXPECT_TRUE(commands->actions().contains(mute));
    EXPECT_TRUE(commands->actions().contains(deafen));
    EXPECT_TRUE(window->TrayMenu()->actions().contains(deafen));
    EXPECT_TRUE(mute->isCheckable() && deafen->isCheckable());
    EXPECT_EQ(mute->text(), "Mute microphone\tF9");
    EXPECT_EQ(deafen->text(), "Deafen\tF10");
    EXPECT_FALSE(MutePanel()->isVisible());

    // The mute key, as any key source feeds it to the table.
    Press(120);
    EXPECT_TRUE(Box("cbMicMute")->isChecked());
    EXPECT_TRUE(mute->isChecked());
    EXPECT_TRUE(window->CurrentSettings().MicMute);
    EXPECT_EQ(MutePanel()->text(), "Microphone muted");
    EXPECT_FALSE(MutePanel()->isHidden());
    EXPECT_EQ(OwnImage(), TNodeImage::OwnMicMuted);
    EXPECT_TRUE(window->Tree()
                    .PlayerNode(1)
                    ->data(0, Qt::AccessibleTextRole)
                    .toString()
                    .endsWith("(you), microphone muted"));
    const QImage micMuted = IconImage();
    EXPECT_NE(micMuted, plain);
    // The tray shows the very same icon as the window, compared by cache key.
    EXPECT_EQ(window->windowIcon().cacheKey(),
              window->findChild<QSystemTrayIcon*>()->icon().cacheKey());

    // Deafen from the menu: both muted; a second deafen from the key gives the mic back muted.
    deafen->trigger();
    EXPECT_TRUE(Box("cbMuteSpeaker")->isChecked());
    EXPECT_TRUE(deafen->isChecked());
    EXPECT_EQ(OwnImage(), TNodeImage::OwnDeafened);
    const QImage deafened = IconImage();
    EXPECT_NE(deafened, micMuted);
    // The deafen key undoes the menu's deafen. The mic stays muted because it was muted before, so
    // the icon draws exactly as the mic-muted one.
    Press(121);
    EXPECT_FALSE(deafen->isChecked());
    EXPECT_FALSE(Box("cbMuteSpeaker")->isChecked());
    EXPECT_TRUE(Box("cbMicMute")->isChecked()) << "muted before the deafen";
    EXPECT_EQ(IconImage(), micMuted);

    // The tray's own mute item and the Settings tab's box are the same state.
    window->Item("TrayMicMute")->trigger();
    EXPECT_FALSE(mute->isChecked());
    EXPECT_EQ(OwnImage(), TNodeImage::Player);
    EXPECT_EQ(IconImage(), plain);
    EXPECT_TRUE(MutePanel()->isHidden());
    Box("cbMuteSpeaker")->setChecked(true);
    EXPECT_EQ(OwnImage(), TNodeImage::OwnSpeakerMuted);
    EXPECT_EQ(MutePanel()->text(), "Speaker muted");
    EXPECT_NE(IconImage(), plain);
    EXPECT_NE(IconImage(), micMuted);
}

TEST_F(MuteWindow, TheWindowsOwnKeysMuteToo) {
    // Only the mute key is set. The window is shown so the key events below reach it as the
    // toolkit would deliver them.
    window->SetShortcutKeys({120, 0});
    window->show();
    // F9 as the toolkit reports it natively (keysym, evdev 67 + 8), held through a repeat.
    const auto send = [&](QEvent::Type type, bool repeat) {
        QKeyEvent event(type, Qt::Key_F9, Qt::NoModifier, 67 + 8, 0xffc6, 0, QString(), repeat);
        QApplication::sendEvent(window.get(), &event);
    };
    // One press held through an auto-repeat release and press, then the real release, toggles the
    // mic once.
    send(QEvent::KeyPress, false);
    send(QEvent::KeyRelease, true);
    send(QEvent::KeyPress, true);
    send(QEvent::KeyRelease, false);
    EXPECT_TRUE(Box("cbMicMute")->isChecked());
    // After a wait past SameTapMs the next tap counts as new and unmutes.
    QTest::qWait(TMuteKeys::SameTapMs + 10);
    send(QEvent::KeyPress, false);
    send(QEvent::KeyRelease, false);
    EXPECT_FALSE(Box("cbMicMute")->isChecked());
}

TEST_F(MuteWindow, KeysAreChosenInTheSettingsAndStored) {
    int changes = 0;
    // The callback counts each change of the chosen keys.
    window->PushKeyChanged = [&] { ++changes; };
    auto* muteLabel = window->findChild<QLabel*>("lbMuteKey");
    ASSERT_NE(muteLabel, nullptr);
    EXPECT_EQ(muteLabel->text(), "none");
    // The fake prompt answers each key button with chosenKey, so the mute key becomes 120 and the
    // deafen key 19.
    prompts.chosenKey = 120;
    window->findChild<QToolButton*>("btnMuteKey")->click();
    prompts.chosenKey = 19;
    window->findChild<QToolButton*>("btnDeafenKey")->click();
    EXPECT_EQ(muteLabel->text(), "F9");
    EXPECT_EQ(window->ShortcutKeys(), (TShortcutSettings{120, 19}));
    EXPECT_EQ(changes, 2) << "the program binds the keys again";

    TIniFile ini;
    window->SaveListenerSettings(ini);
    // Keys are stored as decimal text in the Shortcuts section.
    EXPECT_EQ(ini.ReadString("Shortcuts", "Mute", ""), "120");
    EXPECT_EQ(ini.ReadString("Shortcuts", "Deafen", ""), "19");
    // Clearing the mute key makes its label "none", and key 120 no longer mutes.
    window->findChild<QToolButton*>("btnMuteKeyNone")->click();
    EXPECT_EQ(muteLabel->text(), "none");
    Press(120);
    EXPECT_FALSE(Box("cbMicMute")->isChecked()) << "no key, no mute";

    // Read back into a new window; a file without the section has none.
    window.reset();
    window = std::make_unique<TfrmMain>(devices, prompts, &hook);
    window->LoadListenerSettings(ini);
    EXPECT_EQ(window->ShortcutKeys(), (TShortcutSettings{120, 19}));
    Press(19);
    EXPECT_TRUE(window->Mute().State().Deafened());
    // An unreadable Mute value resets both keys, even though the deafen key was set.
    window->LoadListenerSettings(TIniFile::Parse("[Shortcuts]\r\nMute=junk\r\n"));
    EXPECT_EQ(window->ShortcutKeys(), TShortcutSettings{});
    TIniFile none;
    // With no keys chosen, saving writes no Shortcuts section at all.
    window->SaveListenerSettings(none);
    EXPECT_FALSE(none.SectionExists("Shortcuts")) << "nothing to store";
}

// The push key's sounds: pressed and released, once per press however many sources report it,
// only in push-to-talk mode while connected, and not when switched off.
TEST_F(MuteWindow, ThePushKeyIsHeardInPushToTalkModeWhileConnected) {
    // Renders two seconds of mixer output from now and trims the trailing silence, so the result
    // is just the sound that was queued.
    auto heard = [&] {
        std::vector<std::int16_t> out(2 * TOutputMixer::Rate);
        window->Controller().Route().Mixer().Render(out.data(), static_cast<int>(out.size()),
                                                    TSoundClock::now());
        while (!out.empty() && out.back() == 0) out.pop_back();
        return out;
    };
    // The expected sound is the cue file with every sample halved and rounded, and its trailing
    // zeros trimmed the same way.
    auto cue = [](TCue c) {
        std::vector<std::int16_t> v = TCueSound::Load(SoundsDir() + "/" + CueFileName(c));
        for (auto& s : v) s = static_cast<std::int16_t>(std::lround(s * 0.5f));
        while (!v.empty() && v.back() == 0) v.pop_back();
        return v;
    };
    auto* push = window->findChild<QRadioButton*>("rbKey");
    ASSERT_NE(push, nullptr);
    push->setChecked(true);
    // In push-to-talk mode but not yet connected, key 123 makes no sound.
    hook.KeyMessage(123, 0);
    hook.KeyMessage(123, tapwick::FlagRelease);
    EXPECT_TRUE(heard().empty()) << "not connected";

    window->Item("mniConnectLoopBack")->trigger();
    // The result is dropped, so only the key's sound is compared next.
    heard();
    // The press and its auto-repeat give one TalkOn cue, and the release gives the TalkOff cue.
    hook.KeyMessage(123, 0);
    hook.KeyMessage(123, tapwick::FlagWasDown);  // its auto-repeat
    EXPECT_EQ(heard(), cue(TCue::TalkOn));
    hook.KeyMessage(123, tapwick::FlagRelease);
    EXPECT_EQ(heard(), cue(TCue::TalkOff));

    // In voice-activation mode the same key press and release make no sound.
    window->findChild<QRadioButton*>("rbVoice")->setChecked(true);
    hook.KeyMessage(123, 0);
    hook.KeyMessage(123, tapwick::FlagRelease);
    EXPECT_TRUE(heard().empty()) << "voice activation";

    push->setChecked(true);
    // Back in push-to-talk with the PushToTalk sound switched off, the key is silent again.
    window->Sounds().SetEnabled(TAnnounceEvent::PushToTalk, false);
    hook.KeyMessage(123, 0);
    hook.KeyMessage(123, tapwick::FlagRelease);
    EXPECT_TRUE(heard().empty()) << "switched off";
}
