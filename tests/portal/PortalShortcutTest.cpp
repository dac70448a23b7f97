// The push-to-talk shortcut through the real xdg-desktop-portal frontend on a private bus, with
// a test backend that plays the desktop and its user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "hook/client/KeyBoardHook.h"
#include "hook/lib/KeyMap.h"
#include "hook/portal/PortalShortcut.h"
#include "portal/PortalBus.h"
#include "support/QtUntil.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using TState = TPortalShortcut::TState;
using test::UntilEvents;

// Lets the events of the next moments arrive (for checks that nothing changes).
void Settle(std::chrono::milliseconds time = 300ms) {
    UntilEvents([] { return false; }, time);
}

std::string UniqueName(const char* tag) {
    static std::atomic<int> counter{0};
    return std::string("OrvanePortalTest") + tag + std::to_string(getpid()) + "_" +
           std::to_string(counter++);
}

class PortalShortcutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hook_ = std::make_unique<TKeyBoardHook>(
            [this](const std::string& text) { errors_.push_back(text); },
            TKeyBoardHook::TOptions{ORVANE_BINARY_DIR "/tests/libhook_stub.so", UniqueName("key")});
        ASSERT_TRUE(errors_.empty()) << errors_.front();
    }
    void TearDown() override {
        shortcut_.reset();
        QDBusConnection::disconnectFromBus(busName_);
    }

    // The shortcut on a connection to the given bus (none: a bus address nobody listens on).
    void Start(const test::TPortalBus* bus, std::uint16_t key = 123) {
        busName_ = QString::fromStdString(UniqueName("bus"));
        const std::string address =
            bus ? bus->Address() : "unix:path=/nonexistent/orvane-portal-test";
        shortcut_ = std::make_unique<TPortalShortcut>(
            *hook_, QDBusConnection::connectToBus(QString::fromStdString(address), busName_));
        shortcut_->OnChanged = [this] { ++changes_; };
        shortcut_->Start(key);
    }
    bool Reaches(TState state) {
        return UntilEvents([&] { return shortcut_->State() == state; });
    }

    std::vector<std::string> errors_;
    std::unique_ptr<TKeyBoardHook> hook_;
    QString busName_;
    std::unique_ptr<TPortalShortcut> shortcut_;
    int changes_ = 0;
};

TEST_F(PortalShortcutTest, BindsTheTalkKeyAndFeedsItsPressesToTheTable) {
    test::TPortalBus bus;
    Start(&bus, 123);
    ASSERT_TRUE(Reaches(TState::Bound));
    EXPECT_EQ(shortcut_->Trigger(), "F12");
    // The talk key went to the desktop as the preferred trigger.
    EXPECT_NE(bus.Control("Bound").find("\"push-to-talk=F12\""), std::string::npos);

    bus.Control("Press");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 1; }));
    // A second activation (a desktop that repeats it) and the window losing the focus leave
    // the key down.
    bus.Control("Press");
    hook_->WindowFocusLost();
    Settle();
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    bus.Control("Release");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 0; }));

    // Another key is bound again, with the new key as the trigger; presses then hold it.
    shortcut_->SetTalkKey('T');
    ASSERT_TRUE(UntilEvents([&] { return shortcut_->Trigger() == "t"; }));
    EXPECT_EQ(shortcut_->State(), TState::Bound);
    bus.Control("Press");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown('T') == 1; }));
    EXPECT_EQ(hook_->IsKeyDown(123), 0);
    // Choosing a key while the shortcut holds the old one releases that.
    shortcut_->SetTalkKey(123);
    EXPECT_EQ(hook_->IsKeyDown('T'), 0);
    ASSERT_TRUE(UntilEvents([&] { return shortcut_->Trigger() == "F12"; }));

    // Stop closes the session at the portal.
    shortcut_->Stop();
    EXPECT_TRUE(
        UntilEvents([&] { return bus.Control("Sessions").find("uint32 0") != std::string::npos; }));
}

TEST_F(PortalShortcutTest, MuteAndDeafenKeysAreBoundBesideTheTalkKeyOrWithoutIt) {
    test::TPortalBus bus;
    Start(&bus, 123);
    ASSERT_TRUE(Reaches(TState::Bound));
    shortcut_->SetCommandKeys(120, 121);  // F9, F10
    ASSERT_TRUE(UntilEvents(
        [&] { return bus.Control("Bound").find("\"deafen=F10\"") != std::string::npos; }));
    EXPECT_NE(bus.Control("Bound").find("\"mute=F9\""), std::string::npos);
    ASSERT_TRUE(Reaches(TState::Bound));
    EXPECT_EQ(shortcut_->Trigger(), "F12") << "the talk key's trigger";

    // Each shortcut holds its own key: the mute key while talking, each released on its own.
    bus.Control("PressOne", "string:push-to-talk");
    bus.Control("PressOne", "string:mute");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(120) == 1; }));
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    EXPECT_EQ(hook_->IsKeyDown(121), 0);
    bus.Control("ReleaseOne", "string:mute");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(120) == 0; }));
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    // Another key set releases what the shortcuts hold.
    shortcut_->SetCommandKeys(120, 0);
    EXPECT_EQ(hook_->IsKeyDown(123), 0);
    shortcut_->Stop();

    // Voice activation with a mute key: only the mute shortcut is bound.
    test::TPortalBus second;
    shortcut_.reset();
    QDBusConnection::disconnectFromBus(busName_);
    busName_ = QString::fromStdString(UniqueName("bus"));
    shortcut_ = std::make_unique<TPortalShortcut>(
        *hook_, QDBusConnection::connectToBus(QString::fromStdString(second.Address()), busName_));
    shortcut_->SetCommandKeys(120, 0);
    shortcut_->Start(0);
    ASSERT_TRUE(Reaches(TState::Bound));
    EXPECT_EQ(second.Control("Bound").find("push-to-talk"), std::string::npos);
    second.Control("Press");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(120) == 1; }));
    second.Control("Release");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(120) == 0; }));
}

TEST_F(PortalShortcutTest, TheDesktopsChangesEndOrMoveTheBinding) {
    test::TPortalBus bus;
    Start(&bus);
    ASSERT_TRUE(Reaches(TState::Bound));

    // The user sets another trigger in the desktop's settings: still bound, the new trigger
    // shown, its presses still the talk key.
    bus.Control("ChangeTrigger", "string:Ctrl+T");
    ASSERT_TRUE(UntilEvents([&] { return shortcut_->Trigger() == "Ctrl+T"; }));
    EXPECT_EQ(shortcut_->State(), TState::Bound);

    // The user removes the binding while holding it: the key is let go.
    bus.Control("Press");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 1; }));
    bus.Control("RemoveShortcuts");
    ASSERT_TRUE(Reaches(TState::Removed));
    EXPECT_EQ(hook_->IsKeyDown(123), 0);

    // The user binds it again in the desktop's settings.
    bus.Control("ChangeTrigger", "string:F12");
    ASSERT_TRUE(UntilEvents([&] { return shortcut_->Trigger() == "F12"; }));
    EXPECT_EQ(shortcut_->State(), TState::Bound);

    // Choosing the key again asks the desktop again.
    shortcut_->SetTalkKey('K');
    ASSERT_TRUE(UntilEvents([&] { return shortcut_->Trigger() == "k"; }));
    EXPECT_EQ(shortcut_->State(), TState::Bound);

    // The desktop closes the session while the key is held: let go, and a new session for the
    // next key chosen.
    bus.Control("Press");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown('K') == 1; }));
    bus.Control("CloseSessions");
    ASSERT_TRUE(Reaches(TState::Closed));
    EXPECT_EQ(hook_->IsKeyDown('K'), 0);
    bus.Control("Press");  // the closed session hears nothing
    Settle();
    EXPECT_EQ(hook_->IsKeyDown('K'), 0);
    shortcut_->SetTalkKey(123);
    ASSERT_TRUE(Reaches(TState::Bound));
    bus.Control("Press");
    EXPECT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 1; }));
}

TEST_F(PortalShortcutTest, DeclinedBindingFeedsNothingUntilTheUserAgrees) {
    test::TPortalBus bus;
    bus.Control("SetBindAnswer", "uint32:1");
    Start(&bus);
    ASSERT_TRUE(Reaches(TState::Declined));
    bus.Control("Press");
    Settle();
    EXPECT_EQ(hook_->IsKeyDown(123), 0);
    // Choosing a key again asks again; this time the user agrees.
    bus.Control("SetBindAnswer", "uint32:0");
    shortcut_->SetTalkKey(124);
    ASSERT_TRUE(Reaches(TState::Bound));
    EXPECT_EQ(shortcut_->Trigger(), "F13");
}

TEST_F(PortalShortcutTest, APortalRestartReleasesTheKeyAndBindsAgain) {
    test::TPortalBus bus;
    Start(&bus);
    ASSERT_TRUE(Reaches(TState::Bound));
    bus.Control("Press");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 1; }));

    bus.StopFrontend();
    ASSERT_TRUE(Reaches(TState::Absent));
    EXPECT_EQ(hook_->IsKeyDown(123), 0) << "a key held by a portal that is gone stays down";

    bus.StartFrontend();
    ASSERT_TRUE(Reaches(TState::Bound));
    bus.Control("Press");
    ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 1; }));
    bus.Control("Release");
    EXPECT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 0; }));
}

// Another program takes the portal's bus name over, either with the replacement flag or by
// waiting in the name's queue until the portal lets go. It then presses and releases the
// shortcut of the session the portal made: none of that may reach the key table. The old
// session ends as if the portal had restarted (a held key let go) and the shortcut is bound
// again with the new owner; only from then on do its presses count.
TEST_F(PortalShortcutTest, ANewOwnerOfThePortalsNameIsHeardOnlyOnceBoundWithIt) {
    constexpr const char* Takeover = "org.orvane.test.Takeover";
    for (const std::string mode : {"replace", "queue"}) {
        SCOPED_TRACE(mode);
        test::TPortalBus bus;
        Start(&bus);
        ASSERT_TRUE(Reaches(TState::Bound));
        const std::string session = bus.FirstSessionPath();
        ASSERT_FALSE(session.empty());
        bus.Control("Press");
        ASSERT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 1; }));
        int presses = 0;
        const int changesBefore = changes_;
        hook_->OnKey = [&](std::uint32_t, std::uint32_t flags) {
            if (!(flags & tapwick::FlagRelease)) ++presses;
        };

        cli::test::TProcess other("/usr/bin/env",
                                  {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address(), "/usr/bin/python3",
                                   ORVANE_SOURCE_DIR "/tests/portal/takeover_portal.py", mode},
                                  "", bus.Folder() + "/takeover.err");
        auto said = other.ReadLine(20s);
        if (mode == "queue") {
            ASSERT_EQ(said.value_or(""), "queued")
                << cli::test::ReadFile(bus.Folder() + "/takeover.err");
            bus.EndFrontend();
            said = other.ReadLine(20s);
        }
        ASSERT_EQ(said.value_or(""), "owner")
            << cli::test::ReadFile(bus.Folder() + "/takeover.err");

        for (int i = 0; i < 10; ++i) {
            bus.Call(Takeover, "org.orvane.test.Takeover.Press", "objpath:" + session);
            bus.Call(Takeover, "org.orvane.test.Takeover.Release", "objpath:" + session);
        }
        Settle();
        EXPECT_EQ(presses, 0) << "presses taken from the new owner before it was bound";
        EXPECT_EQ(hook_->IsKeyDown(123), 0) << "the key held through the old owner stays down";
        ASSERT_TRUE(UntilEvents([&] {
            return shortcut_->State() == TState::Bound && changes_ > changesBefore;
        })) << "not bound again with the new owner";
        EXPECT_NE(bus.Call(Takeover, "org.orvane.test.Takeover.Sessions").find("uint32 1"),
                  std::string::npos);
        // The old session's presses still do nothing.
        bus.Call(Takeover, "org.orvane.test.Takeover.Press", "objpath:" + session);
        Settle();
        EXPECT_EQ(presses, 0);

        // Bound with the new owner: its presses are the talk key now.
        bus.Call(Takeover, "org.orvane.test.Takeover.PressOwn");
        EXPECT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 1; }));
        bus.Call(Takeover, "org.orvane.test.Takeover.ReleaseOwn");
        EXPECT_TRUE(UntilEvents([&] { return hook_->IsKeyDown(123) == 0; }));
        EXPECT_EQ(presses, 1);
        hook_->OnKey = nullptr;
        shortcut_.reset();
        QDBusConnection::disconnectFromBus(busName_);
    }
}

TEST_F(PortalShortcutTest, NoPortalOrNoGlobalShortcutsMeansAbsent) {
    {
        Start(nullptr);  // no session bus at all
        EXPECT_EQ(shortcut_->State(), TState::Absent);
        shortcut_.reset();
    }
    test::TPortalBus bus(false);  // a portal whose desktop offers no global shortcuts
    Start(&bus);
    EXPECT_TRUE(Reaches(TState::Absent));
    Settle();
    EXPECT_EQ(shortcut_->State(), TState::Absent);
    EXPECT_EQ(hook_->IsKeyDown(123), 0);
}

}  // namespace
}  // namespace orvane
