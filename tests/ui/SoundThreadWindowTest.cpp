// The window on a sound system that may wait (as on a sound server stopped where it is): device
// lists, opens and closes wait on the sound route's own thread, never on the window's, and what
// they find reaches the window once the sound system answers.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QStatusBar>
#include <QTabWidget>
#include <chrono>
#include <memory>

#include "audio/device/FakeSoundBackend.h"
#include "support/QtUntil.h"
#include "ui/Application.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;
using namespace std::chrono_literals;
using orvane::test::UntilEvents;
using D = TSoundDirection;

namespace {

QStringList Labels(const QComboBox* box) {
    QStringList labels;
    for (int i = 0; i < box->count(); ++i) labels << box->itemText(i);
    return labels;
}

struct SoundThreadWindow : ::testing::Test {
    TFakeSoundBackend devices{{
        {"builtin_mic", D::Capture, 8000, true, {}, {}, {}, "Built-in Microphone"},
        {"usb_mic", D::Capture, 8000, false, {}, {}, {}, "USB Headset Mono"},
        {"builtin_speaker", D::Playback, 8000, true, {}, {}, {}, "Built-in Speakers"},
    }};
    TFakePrompts prompts;
    QStringList exceptions;
    TExceptionHandler oldHandler;
    std::unique_ptr<TfrmMain> window;

    void SetUp() override {
        oldHandler = SetExceptionHandler([this](const QString& text) { exceptions << text; });
        devices.SetWaits(true);
        window = std::make_unique<TfrmMain>(devices, prompts);
    }
    void TearDown() override {
        devices.Release();
        window.reset();
        SetExceptionHandler(oldHandler);
    }
    TSoundRoute& Route() { return window->Controller().Route(); }
    QComboBox* Inputs() { return window->findChild<QComboBox*>("cbInputDevice"); }
    void ShowTab(int index) { window->findChild<QTabWidget*>()->setCurrentIndex(index); }
    // One call of the sound system waits at the gate.
    bool Stuck() {
        return UntilEvents([&] { return devices.Waiting() == 1; });
    }
};

TEST_F(SoundThreadWindow, TheDeviceListsKeepTheirEntriesUntilTheSoundSystemAnswers) {
    TListenerSettings s;
    s.Devices.Input = "usb_mic";
    window->ApplyListenerSettings(s);
    EXPECT_EQ(Labels(Inputs()), (QStringList{"Default", "usb_mic"}));

    devices.Hold();
    ShowTab(1);
    ASSERT_TRUE(Stuck());
    EXPECT_EQ(Labels(Inputs()), (QStringList{"Default", "usb_mic"}));
    // Shown again while the listing waits: that listing answers both.
    ShowTab(0);
    ShowTab(1);
    devices.Release();
    ASSERT_TRUE(UntilEvents([&] { return Inputs()->count() == 3; }))
        << Labels(Inputs()).join(", ").toStdString();
    EXPECT_EQ(Labels(Inputs()),
              (QStringList{"Default", "Built-in Microphone", "USB Headset Mono"}));
    EXPECT_EQ(Inputs()->currentText(), "USB Headset Mono");
    EXPECT_EQ(devices.ListCount(), 1);
    EXPECT_TRUE(prompts.shown.isEmpty()) << "a filled list is not the user's change";
}

TEST_F(SoundThreadWindow, TheSessionsSoundOpensOnceTheSoundSystemAnswersAndALeaveDoesNotWait) {
    devices.Hold();
    window->Item("mniConnectLoopBack")->trigger();
    EXPECT_TRUE(window->Controller().IsConnected());
    ASSERT_TRUE(Stuck());
    EXPECT_TRUE(Route().Busy());
    EXPECT_FALSE(Route().Capturing());
    EXPECT_FALSE(Route().PlaybackOpen());
    EXPECT_FALSE(Route().Settle(50ms)) << "a call stuck in the sound system is reported";
    devices.Release();
    ASSERT_TRUE(UntilEvents([&] { return Route().Capturing() && Route().PlaybackOpen(); }));
    EXPECT_EQ(Route().Playback(), TPlaybackKind::Queue);
    EXPECT_EQ(devices.StreamCount(), 2u);

    // Left while the next session's sound waits: the leave returns at once, and the devices
    // that open once the sound system answers are closed behind it.
    window->Item("minDisconnectServer")->trigger();
    devices.Hold();
    window->Item("mniConnectLoopBack")->trigger();
    ASSERT_TRUE(Stuck());
    window->Item("minDisconnectServer")->trigger();
    EXPECT_FALSE(window->Controller().HasSession());
    devices.Release();
    ASSERT_TRUE(Route().Settle(10s));
    EXPECT_EQ(devices.StreamCount(), 0u);
    EXPECT_TRUE(exceptions.isEmpty()) << exceptions.join("\n").toStdString();
}

TEST_F(SoundThreadWindow, WhatTheOpenFindsIsReportedOnceItAnswers) {
    // The chosen microphone is not there, and no speaker opens.
    TListenerSettings s;
    s.Devices.Input = "gone_mic";
    window->ApplyListenerSettings(s);
    devices.Device(D::Playback)->OpenError = TDeviceFault::Busy;
    devices.Hold();
    window->Item("mniConnectLoopBack")->trigger();
    ASSERT_TRUE(Stuck());
    EXPECT_TRUE(exceptions.isEmpty());
    devices.Release();
    ASSERT_TRUE(UntilEvents([&] { return !exceptions.isEmpty(); }));
    EXPECT_TRUE(exceptions.front().startsWith("WaveOutOpen")) << exceptions.front().toStdString();
    EXPECT_EQ(window->statusBar()->currentMessage(),
              "Microphone \"gone_mic\" is not there: using the default device");
    // What opened stays open; the session stays.
    EXPECT_TRUE(Route().Capturing());
    EXPECT_FALSE(Route().PlaybackOpen());
    EXPECT_TRUE(window->Controller().IsConnected());
}

}  // namespace
