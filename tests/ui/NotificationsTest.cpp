/*
 * Tests desktop notifications at four levels: queue timing, per-event switches, delivery over
 * D-Bus and the settings dialog. TNotificationQueue is driven with explicit millisecond clock
 * values. TAnnouncements for the notification way is checked for its defaults and its ini round
 * trip. The Notifications fixture links a fake notification service, a private D-Bus connection, a
 * TDesktopNotifier and a TEventNotifier, then reads each delivered notification back as JSON. The
 * dialog test changes TfrmEventSwitches from zero-delay timers that run inside its modal loop.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/NotifyBus.h"
#include "ui/Announcements.h"
#include "ui/DesktopNotifier.h"
#include "ui/EventNotifier.h"
#include "ui/EventSwitches.h"
#include "ui/NotificationQueue.h"

using namespace orvane::ui;
using namespace std::chrono_literals;
using orvane::util::TIniFile;

// The gap is 4000 ms. The first notification, at 1000, goes out at once, so nothing else may go
// before 1000 + 4000 = 5000. The two added in between wait and leave together then.
TEST(NotificationQueue, OnePerGapTheRestMergedAtItsEnd) {
    TNotificationQueue q(4000);
    EXPECT_EQ(q.Add("Connection lost", 1000), "Connection lost") << "the first goes at once";
    EXPECT_EQ(q.Add("Alice left your room", 1500), std::nullopt);
    EXPECT_EQ(q.Add("Bob left your room", 2000), std::nullopt);
    EXPECT_EQ(q.DueAt(), 5000);
    EXPECT_EQ(q.TakeDue(4999), std::nullopt);
    // Waiting texts are joined with newlines in the order they were added, so two queued items
    // give one two-line body.
    EXPECT_EQ(q.TakeDue(5000), "Alice left your room\nBob left your room");
    EXPECT_EQ(q.DueAt(), std::nullopt);
    // Within the gap after the merged one: waits again; after the gap: at once.
    EXPECT_EQ(q.Add("Reconnected to Home", 6000), std::nullopt);
    // The merged send at 5000 starts a new gap, so the text added at 6000 becomes due at 5000 +
    // 4000 = 9000.
    EXPECT_EQ(q.TakeDue(9000), "Reconnected to Home");
    // The last send was at 9000, and 13000 is a full gap later, so this one goes out at once.
    EXPECT_EQ(q.Add("Connection lost", 13000), "Connection lost");
    // Dropped when the user looks at the window.
    EXPECT_EQ(q.Add("Alice joined your room", 13100), std::nullopt);
    // Clear discards the waiting text, so nothing becomes due afterwards, however late the clock
    // reads.
    q.Clear();
    EXPECT_EQ(q.TakeDue(20000), std::nullopt);
    // Six texts are cut to the first three plus a count of the rest (6 - 3 = 3). Four texts come
    // through whole.
    EXPECT_EQ(TNotificationQueue::Merge({"a", "b", "c", "d", "e", "f"}), "a\nb\nc\nand 3 more");
    EXPECT_EQ(TNotificationQueue::Merge({"a", "b", "c", "d"}), "a\nb\nc\nd");
}

// On the notification way, lost, reconnected and kicked are on by default, joined and left are
// off, and Connected is never produced. A separate master switch silences every event.
TEST(NotificationSwitches, LostReconnectedKickedOnComingsAndGoingsOffEnabledOverAll) {
    TAnnouncements n(TEventOutput::Notification);
    EXPECT_STREQ(n.Section(), "Notifications");
    EXPECT_TRUE(n.ConnectionLost("The server shut down or restarted").has_value());
    EXPECT_TRUE(n.Reconnected("Home", "Lobby").has_value());
    // With an empty reason, Kicked gives the bare sentence.
    EXPECT_EQ(n.Kicked(""), "You were kicked off the server");
    EXPECT_EQ(n.PlayerJoined("Alice"), std::nullopt) << "off by default";
    EXPECT_EQ(n.PlayerLeft("Alice"), std::nullopt);
    EXPECT_EQ(n.Connected("Home", ""), std::nullopt) << "the user's own doing: never notified";
    // MicrophoneMuted is not offered on this way, so switching it on leaves it reading false.
    n.SetEnabled(TAnnounceEvent::MicrophoneMuted, true);
    EXPECT_FALSE(n.Enabled(TAnnounceEvent::MicrophoneMuted)) << "not offered";
    std::vector<std::string> keys;
    // The offered events come in this fixed order. Their keys are the names used in the ini
    // section, as the PlayerJoined=1 line below shows.
    for (const auto& e : AnnounceEvents(TEventOutput::Notification)) keys.push_back(e.Key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Lost", "Reconnected", "PlayerJoined", "PlayerLeft",
                                              "Kicked"}));

    TIniFile ini;
    // Every switch is still at its default here, so Save leaves the section out entirely.
    n.Save(ini);
    EXPECT_FALSE(ini.SectionExists("Notifications")) << "as default: nothing written";
    // Loading turns the master switch off and PlayerJoined on in the same step.
    n.Load(TIniFile::Parse("[Notifications]\r\nEnabled=0\r\nPlayerJoined=1\r\n"));
    EXPECT_EQ(n.ConnectionLost("x"), std::nullopt) << "Enabled=0 silences all";
    // Once the master switch is back on, the PlayerJoined=1 loaded above takes effect.
    n.SetAllEnabled(true);
    EXPECT_EQ(n.PlayerJoined("Alice"), "Alice joined your room");
    n.SetAllEnabled(false);
    // The master switch is off and PlayerJoined is on, which differs from the defaults, so this
    // save writes the section. A fresh object loading it gets both values back.
    n.Save(ini);
    TAnnouncements back(TEventOutput::Notification);
    back.Load(ini);
    EXPECT_FALSE(back.AllEnabled());
    EXPECT_TRUE(back.Enabled(TAnnounceEvent::PlayerJoined));
    EXPECT_FALSE(back.Enabled(TAnnounceEvent::PlayerLeft));
    // The screen reader's switches are another section, untouched.
    EXPECT_TRUE(TAnnouncements().PlayerJoined("Alice").has_value());
}

namespace {

// The next notification the fake service got, the event loop running meanwhile (the
// notifier's answers come through it).
std::optional<nlohmann::json> NextNotification(orvane::test::TNotifyBus& bus,
                                               std::chrono::milliseconds limit) {
    // Alternates up to 20 ms of Qt event processing with a 20 ms wait for a line from the fake
    // service until the limit passes. There is always at least one round.
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The fake service writes each received notification as one JSON line.
        if (auto line = bus.Next(20ms)) return nlohmann::json::parse(*line);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

// Start builds the chain service, connection, desktop notifier, event notifier. TearDown takes it
// apart in reverse and closes the named bus connection. The loop test also calls TearDown between
// its rounds.
struct Notifications : ::testing::Test {
    void Start(const std::string& kind, TDesktopNotifier::TRoute route) {
        service = std::make_unique<orvane::test::TNotifyBus>(kind);
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(service->Address()), QStringLiteral("notify%1").arg(++count)));
        ASSERT_TRUE(bus->isConnected());
        // The notifier gets the connection through a lambda that reads the current bus each time
        // it is called.
        desktop = std::make_unique<TDesktopNotifier>([this] { return *bus; }, route);
        // A 1500 ms gap between notifications.
        notifier = std::make_unique<TEventNotifier>(desktop.get(), nullptr, 1500);
        // The test flips active to say whether the user is looking at the window.
        notifier->WindowActive = [this] { return active; };
    }
    void TearDown() override {
        notifier.reset();
        desktop.reset();
        if (bus) QDBusConnection::disconnectFromBus(bus->name());
    }
    std::unique_ptr<orvane::test::TNotifyBus> service;
    std::unique_ptr<QDBusConnection> bus;
    std::unique_ptr<TDesktopNotifier> desktop;
    std::unique_ptr<TEventNotifier> notifier;
    bool active = false;
    // Shared by every fixture instance, so connection names never repeat within one test run.
    static inline int count = 0;
};

}  // namespace

TEST_F(Notifications, OnlyInTheBackgroundCoalescedNamesAsPlainText) {
    Start("server markup", TDesktopNotifier::TRoute::Server);
    auto& words = notifier->Switches();
    words.SetEnabled(TAnnounceEvent::PlayerJoined, true);

    // With the window active, the notification is withheld. A 500 ms wait sees nothing arrive.
    active = true;
    notifier->Tell(words.ConnectionLost("Connection lost"));
    EXPECT_EQ(NextNotification(*service, 500ms), std::nullopt) << "the user sees the window";

    active = false;
    notifier->Tell(words.PlayerJoined("<b>Eve</b> & co"));
    auto first = NextNotification(*service, 5s);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["summary"], "Chorvanta");
    // The service kind "server markup" reports markup support, so <, > and & in the player name
    // are escaped in the body.
    EXPECT_EQ((*first)["body"], "&lt;b&gt;Eve&lt;/b&gt; &amp; co joined your room")
        << "a server that reads markup gets the name escaped";
    EXPECT_EQ((*first)["entry"], "orvane");

    // Two more within the gap: one notification with both, at the gap's end.
    notifier->Tell(words.ConnectionLost("The server shut down or restarted"));
    notifier->Tell(words.PlayerLeft("Alice"));  // switched off: nothing
    notifier->Tell(words.Reconnected("Home", "Lobby"));
    auto merged = NextNotification(*service, 5s);
    ASSERT_TRUE(merged);
    EXPECT_EQ((*merged)["body"],
              "The server shut down or restarted\nReconnected to Home, room Lobby");
    // 2500 ms is longer than one gap, so any second notification would have shown up by now.
    EXPECT_EQ(NextNotification(*service, 2500ms), std::nullopt) << "exactly one";

    // Waiting ones are dropped once the window is active.
    notifier->Tell(words.ConnectionLost("a"));
    // The previous gap has passed, so "a" is delivered straight away and "b" has to wait.
    ASSERT_TRUE(NextNotification(*service, 5s));
    notifier->Tell(words.ConnectionLost("b"));
    active = true;
    // Activating the window drops the waiting "b" before its gap ends.
    notifier->WindowActivated();
    EXPECT_EQ(NextNotification(*service, 2500ms), std::nullopt);
}

// The "portal" service has no notification server. Sending on the server route falls back to the
// portal, and the notifier keeps that route for later notifications.
TEST_F(Notifications, WithoutANotificationServerThePortalTakesThem) {
    Start("portal", TDesktopNotifier::TRoute::Server);
    notifier->Tell(notifier->Switches().ConnectionLost("Connection lost"));
    auto got = NextNotification(*service, 5s);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["route"], "portal");
    EXPECT_EQ(desktop->Route(), TDesktopNotifier::TRoute::Portal) << "and the next ones";
}

// Neither a plain-text server nor the portal reads markup, so the angle brackets arrive unescaped.
TEST_F(Notifications, PlainServerAndPortalGetTheTextAsItIs) {
    for (auto [kind, route] : {std::pair{"server plain", TDesktopNotifier::TRoute::Server},
                               std::pair{"portal", TDesktopNotifier::TRoute::Portal}}) {
        Start(kind, route);
        notifier->Tell(notifier->Switches().Kicked("You were kicked <off>"));
        auto got = NextNotification(*service, 5s);
        ASSERT_TRUE(got) << kind;
        // The expected route is the first word of the kind: "server plain" gives "server". For
        // "portal", find returns npos, so substr keeps the whole word.
        EXPECT_EQ((*got)["route"], std::string(kind).substr(0, std::string(kind).find(' ')));
        EXPECT_EQ((*got)["summary"], "Chorvanta");
        EXPECT_EQ((*got)["body"], "You were kicked <off>") << kind;
        // Ends this round's chain so the next Start gets a fresh service and connection. gtest
        // calls TearDown once more at the end.
        TearDown();
    }
}

// Checkbox names are "cb" plus the event key plus "_" plus the way's index, and "cbAll" plus the
// index for a way's own box.
TEST(EventSwitchesDialog, ShowsEachWaysSwitchesAndChangesThemOnlyOnOk) {
    TAnnouncements notifications(TEventOutput::Notification);
    TfrmEventSwitches dialog;
    const auto box = [&](const QString& name) { return dialog.findChild<QCheckBox*>(name); };
    // Cancel: nothing changes.
    QTimer::singleShot(0, &dialog, [&] {
        box("cbPlayerJoined_0")->setChecked(true);
        dialog.reject();
    });
    // Rejecting returns false, and the checked box is not written back to the switches.
    EXPECT_FALSE(dialog.Execute({&notifications}));
    EXPECT_FALSE(notifications.Enabled(TAnnounceEvent::PlayerJoined));
    // The events the way offers, each named; the way's own box greys them; OK stores.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_EQ(dialog.windowTitle(), "Sounds and notifications");
        EXPECT_EQ(box("cbConnected_0"), nullptr) << "not offered as a notification";
        ASSERT_NE(box("cbKicked_0"), nullptr);
        EXPECT_TRUE(box("cbKicked_0")->isChecked());
        EXPECT_EQ(box("cbKicked_0")->accessibleName(),
                  "Desktop notifications: Kicked off the server");
        box("cbPlayerJoined_0")->setChecked(true);
        // Unchecking the way's box greys its event boxes but leaves their checked states alone.
        box("cbAll0")->setChecked(false);
        EXPECT_FALSE(box("cbKicked_0")->isEnabled());
        dialog.accept();
    });
    EXPECT_TRUE(dialog.Execute({&notifications}));
    EXPECT_TRUE(notifications.Enabled(TAnnounceEvent::PlayerJoined));
    EXPECT_FALSE(notifications.AllEnabled());
    EXPECT_TRUE(notifications.Enabled(TAnnounceEvent::Kicked)) << "kept under the whole way's box";
}
