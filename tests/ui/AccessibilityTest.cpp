#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMetaEnum>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <map>
#include <vector>

#include "FakeClient.h"
#include "support/QtUntil.h"
#include "ui/About.h"
#include "ui/AdminPassword.h"
#include "ui/Announcer.h"
#include "ui/ChooseKey.h"
#include "ui/ConnectToServer.h"
#include "ui/EventNotifier.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"
#include "ui/NewPassword.h"
#include "ui/PlayerStats.h"
#include "ui/PlayerVolumeDialog.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;
using namespace std::chrono_literals;
using orvane::test::UntilEvents;
using orvane::testing::TFakeClient;

// Failures show the texts, not their code units.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// One object of a window as a screen reader sees it.
struct TControl {
    QAccessible::Role Role;
    QString Name, Description, Value, Object;
    bool Focusable;
    bool Labelled;  // another object labels it (a buddy or a relation)
};

QString RoleName(QAccessible::Role role) {
    return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

QString ValueText(QAccessibleInterface* iface) {
    if (QAccessibleValueInterface* v = iface->valueInterface()) return v->currentValue().toString();
    return iface->text(QAccessible::Value);
}

// The name a screen reader says for the object. A combo box's own name is its current item on
// the desktop's bus (the toolkit's rule there): what names it are its labels.
QString SpokenName(QAccessibleInterface* iface) {
    if (iface->role() != QAccessible::ComboBox) return iface->text(QAccessible::Name);
    QStringList labels;
    for (const auto& [label, relation] : iface->relations(QAccessible::Label))
        labels << label->text(QAccessible::Name);
    return labels.join(' ');
}

// Every object that is not hidden, depth first in the order the interfaces give; the rows of
// a tree are left to the tree's own test, and the text field of an editable combo box is the
// combo box's (the focus goes to the combo box).
void Walk(QAccessibleInterface* iface, std::vector<TControl>& out) {
    if (!iface || !iface->isValid() || iface->state().invisible) return;
    const QAccessible::Role role = iface->role();
    QAccessibleInterface* parent = iface->parent();
    if (role == QAccessible::EditableText && parent && parent->role() == QAccessible::ComboBox)
        return;
    QObject* object = iface->object();
    out.push_back({role, SpokenName(iface), iface->text(QAccessible::Description), ValueText(iface),
                   object ? object->objectName() : QString(), bool(iface->state().focusable),
                   !iface->relations(QAccessible::Label).isEmpty()});
    if (role == QAccessible::Tree) return;
    for (int i = 0; i < iface->childCount(); ++i) Walk(iface->child(i), out);
}

std::vector<TControl> Controls(QWidget* window) {
    std::vector<TControl> out;
    Walk(QAccessible::queryAccessibleInterface(window), out);
    return out;
}

// ORVANE_A11Y_TABLE=FILE: every window's objects as a table, for the documentation.
void Dump(const QString& window, const std::vector<TControl>& controls) {
    const QString path = qEnvironmentVariable("ORVANE_A11Y_TABLE");
    if (path.isEmpty()) return;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append | QIODevice::Text)) << path.toStdString();
    for (const TControl& c : controls) {
        if (c.Role == QAccessible::Client && c.Name.isEmpty() && !c.Focusable) continue;
        QString line = QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |\n")
                           .arg(window, RoleName(c.Role), c.Name, c.Description, c.Value,
                                c.Focusable ? QStringLiteral("yes") : QString());
        file.write(line.toUtf8());
    }
}

// Every control a Tab or a click can reach has a name, and no two of them share one.
void ExpectNamedOnce(const QString& window, const std::vector<TControl>& controls) {
    QSet<QString> seen;
    for (const TControl& c : controls) {
        if (!c.Focusable) continue;
        EXPECT_FALSE(c.Name.trimmed().isEmpty())
            << window.toStdString() << ": a nameless " << RoleName(c.Role).toStdString() << " '"
            << c.Object.toStdString() << "'";
        // A tab bar takes the name of its current tab (the toolkit's rule): that is one control.
        if (c.Name.isEmpty() || c.Role == QAccessible::PageTabList) continue;
        EXPECT_FALSE(seen.contains(c.Name))
            << window.toStdString() << ": two controls named '" << c.Name.toStdString() << "'";
        seen.insert(c.Name);
    }
}

const TControl* ByObject(const std::vector<TControl>& controls, const QString& object) {
    for (const TControl& c : controls)
        if (c.Object == object) return &c;
    return nullptr;
}

struct Accessibility : ::testing::Test {
    TFakeDevices devices;
    TFakePrompts prompts;
    std::unique_ptr<TfrmMain> window;
    orvane::testing::TTrace trace;
    TFakeClient* session = nullptr;
    // What the screen reader is told: the name of the window's notification object each time
    // it reports itself shown. (The toolkit passes accessibility events on only while a screen
    // reader listens, never offscreen: the object says when it announces, and its accessible
    // role and name are read here as a screen reader reads them.)
    QStringList announced;

    void SetUp() override {
        window = std::make_unique<TfrmMain>(devices, prompts);
        window->show();
        auto* announcer = window->findChild<TAnnouncer*>();
        ASSERT_NE(announcer, nullptr);
        QObject::connect(announcer, &TAnnouncer::announced, [this, announcer] {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(announcer);
            EXPECT_EQ(iface->role(), QAccessible::Notification);
            announced << iface->text(QAccessible::Name);
        });
    }
    void TearDown() override { window.reset(); }

    // A server of two rooms, Lobby (1) with the user "me" (1) and Back (2) with player 2.
    void Connect() {
        auto owned = std::make_unique<TFakeClient>(trace);
        session = owned.get();
        session->AnswerLikeAServer = true;
        window->Controller().StartSession(std::move(owned));
        ASSERT_TRUE(window->Controller().IsConnected());
    }

    // The tree's rows as a screen reader reads them, top to bottom.
    QStringList TreeTexts() {
        QCoreApplication::processEvents();  // the view lays its rows out on its next turn
        QStringList texts;
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&window->Tree());
        for (int i = 0; i < tree->childCount(); ++i) {
            QAccessibleInterface* row = tree->child(i);
            if (row->role() == QAccessible::TreeItem) texts << row->text(QAccessible::Name);
        }
        return texts;
    }
    QStringList TakeAnnounced() {
        QStringList out = announced;
        announced.clear();
        return out;
    }
};

}  // namespace

TEST_F(Accessibility, EveryFocusableControlOfEachWindowIsNamedOnce) {
    Connect();
    auto* pages = window->findChild<QTabWidget*>();
    ASSERT_NE(pages, nullptr);
    const auto rooms = Controls(window.get());
    Dump("Main window, Rooms", rooms);
    ExpectNamedOnce("Main window, Rooms", rooms);
    pages->setCurrentIndex(1);
    const auto settings = Controls(window.get());
    Dump("Main window, Settings", settings);
    ExpectNamedOnce("Main window, Settings", settings);

    TfrmConnectToServer connect;
    TfrmAdminPassword admin;
    TfrmNewRoomName room;
    TfrmNewPassword password;
    TfrmChooseKey key;
    TfrmAbout about;
    TfrmPlayerStats stats;
    TPlayerStatsReply reply;
    reply.PingMs = 12;
    stats.SetStats("Alice", reply, true);
    TfrmPlayerVolume volume;
    const std::vector<std::pair<const char*, QWidget*>> dialogs = {
        {"Connect To Server", &connect}, {"Admin Password", &admin}, {"Create New Room", &room},
        {"New Password", &password},     {"Choose Key", &key},       {"About", &about},
        {"Player Statistics", &stats},   {"Volume", &volume}};
    for (auto [name, dialog] : dialogs) {
        dialog->show();
        const auto controls = Controls(dialog);
        Dump(name, controls);
        ExpectNamedOnce(name, controls);
        dialog->hide();
    }
}

TEST_F(Accessibility, SettingsControlsSayWhatTheySetAndKeepTheirVisibleTexts) {
    window->findChild<QTabWidget*>()->setCurrentIndex(1);
    const auto controls = Controls(window.get());
    const std::map<QString, QString> names = {
        {"tbInputLevel", "Microphone volume"}, {"tbActicvation", "Voice activation threshold"},
        {"TbSpeaker", "Speaker volume"},       {"cbInputDevice", "Microphone device"},
        {"cbOutputDevice", "Output device"},   {"cbMicMute", "Mute microphone"},
        {"cbMuteSpeaker", "Mute speaker"},     {"Button1", "Set push-to-talk key…"}};
    for (const auto& [object, name] : names) {
        const TControl* c = ByObject(controls, object);
        ASSERT_NE(c, nullptr) << object.toStdString();
        // A combo box is also labelled by its group's title.
        if (c->Role == QAccessible::ComboBox)
            EXPECT_TRUE(c->Name.contains(name)) << c->Name.toStdString();
        else
            EXPECT_EQ(c->Name, name) << object.toStdString();
    }
    // The volumes say their value as the user thinks of it; it follows the slider.
    EXPECT_EQ(ByObject(controls, "tbInputLevel")->Description, "100 %");
    EXPECT_EQ(ByObject(controls, "TbSpeaker")->Description, "100 %");
    window->findChild<QSlider*>("TbSpeaker")->setValue(15);
    EXPECT_EQ(ByObject(Controls(window.get()), "TbSpeaker")->Description, "150 %");
    // The device lists are tied to their "Device" labels.
    EXPECT_TRUE(ByObject(controls, "cbInputDevice")->Labelled);
    EXPECT_TRUE(ByObject(controls, "cbOutputDevice")->Labelled);
    // The level meter is a progress indicator with a value.
    const TControl* meter = ByObject(controls, "lvMicLevel");
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->Role, QAccessible::ProgressBar);
    EXPECT_EQ(meter->Name, "Microphone level");
    EXPECT_FALSE(meter->Value.isEmpty());

    // What a sighted user reads stays as it was.
    EXPECT_EQ(window->findChild<QCheckBox*>("cbMicMute")->text(), "Mute");
    EXPECT_EQ(window->findChild<QCheckBox*>("cbMuteSpeaker")->text(), "Mute");
    EXPECT_EQ(window->findChild<QPushButton*>("Button1")->text(), "SetKey");
}

TEST_F(Accessibility, StatisticsValuesAreReachableAndTiedToTheirCaptions) {
    TfrmPlayerStats stats;
    TPlayerStatsReply reply;
    reply.PingMs = 12;
    stats.SetStats("Alice", reply, false);
    stats.show();
    const auto controls = Controls(&stats);
    for (const char* value : {"lbName", "lbPing", "lbIpAdress", "lbUDPpacketsSend",
                              "lbTCPPacketsSend", "lbTCPBytesRecv"}) {
        const TControl* c = ByObject(controls, value);
        ASSERT_NE(c, nullptr) << value;
        EXPECT_TRUE(c->Focusable) << value;
        EXPECT_TRUE(c->Labelled) << value;
    }
    EXPECT_EQ(ByObject(controls, "lbPing")->Name, "Ping: 12 ms");
    EXPECT_EQ(ByObject(controls, "lbIpAdress")->Name, "IP address: N/A");
    EXPECT_EQ(ByObject(controls, "lbUDPpacketsSend")->Name, "UDP packets sent: 0");
}

TEST_F(Accessibility, TreeEntriesSayWhoIsWhoAndKeepCurrent) {
    Connect();
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&window->Tree());
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    EXPECT_EQ(tree->text(QAccessible::Name), "Rooms and players");
    EXPECT_EQ(TreeTexts(), QStringList({"Fake Server, server", "Back, room, 1 player", "béÿ",
                                        "Lobby, room, 1 player", "me (you)"}));
    // After connecting the user's own entry is where the tree starts reading.
    EXPECT_EQ(window->Tree().currentItem(), window->Tree().PlayerNode(1));

    session->PlayerJoined(3, 1, "Alice");
    session->PlayerJoined(4, 1, "Carol");
    session->PlayerJoined(5, 2, "Games fan");
    TPlayerSet talking;
    talking.Include(3);
    talking.Include(1);
    window->Tree().UpdateTalkIcons(talking, 1);
    window->Tree().SetPlayerMuted(4, true);
    EXPECT_EQ(TreeTexts(), QStringList({"Fake Server, server", "Back, room, 2 players", "béÿ",
                                        "Games fan", "Lobby, room, 3 players", "Alice, talking",
                                        "Carol, muted by you", "me (you), talking"}));
    window->Tree().UpdateTalkIcons(TPlayerSet{}, 1);
    session->PlayerLeft(3);
    session->DoChangeRoom(5, 1);
    EXPECT_EQ(TreeTexts(), QStringList({"Fake Server, server", "Back, room, 1 player", "béÿ",
                                        "Lobby, room, 3 players", "Carol, muted by you",
                                        "Games fan", "me (you)"}));
    for (int i = 0; i < tree->childCount(); ++i)
        if (!tree->child(i)->state().invisible) {
            EXPECT_EQ(tree->child(i)->role(), QAccessible::TreeItem);
        }
}

TEST_F(Accessibility, SessionEventsAreAnnouncedOnce) {
    Connect();
    EXPECT_EQ(TakeAnnounced(), QStringList({"Connected to Fake Server, room Lobby"}));
    session->PlayerJoined(3, 1, "Alice");
    session->PlayerJoined(4, 2, "Bob");  // not in the user's room
    EXPECT_EQ(TakeAnnounced(), QStringList({"Alice joined your room"}));
    window->Controller().talkIcons(TPlayerSet{}, 1);
    EXPECT_EQ(TakeAnnounced(), QStringList()) << "talking is never announced by itself";
    session->DoChangeRoom(4, 1);
    session->PlayerLeft(3);
    EXPECT_EQ(TakeAnnounced(), QStringList({"Bob joined your room", "Alice left your room"}));
    session->ChangeRoom(2);
    EXPECT_EQ(TakeAnnounced(), QStringList({"You are now in room Back"}));

    // Muting from the tray (the boxes do not have the focus) is said.
    window->TrayMenu()->findChild<QAction*>("TrayMicMute")->trigger();
    window->TrayMenu()->findChild<QAction*>("TraySpeakerMute")->trigger();
    window->TrayMenu()->findChild<QAction*>("TrayMicMute")->trigger();
    EXPECT_EQ(TakeAnnounced(), QStringList({"Microphone muted", "Speaker muted", "Microphone on"}));

    // Who is talking, on demand.
    QAction* who = window->Item("mniWhoIsTalking");
    ASSERT_NE(who, nullptr);
    who->trigger();
    EXPECT_EQ(TakeAnnounced(), QStringList({"Nobody is talking"}));

    // Each event has its switch: off, it is not said; the others still are.
    window->Announcements().SetEnabled(TAnnounceEvent::PlayerJoined, false);
    session->PlayerJoined(6, 2, "Dave");
    session->PlayerLeft(6);
    EXPECT_EQ(TakeAnnounced(), QStringList({"Dave left your room"}));

    // Back after a lost connection: the reconnect says so once, where the user is.
    window->Controller().reconnected();
    EXPECT_EQ(TakeAnnounced(), QStringList({"Reconnected to Fake Server, room Back"}));

    session->EndReason = TEndReason::ConnectionLost;
    session->DoDisconnect();
    QCoreApplication::processEvents();
    EXPECT_EQ(TakeAnnounced(), QStringList({"The connection to the server was lost"}));
}

TEST_F(Accessibility, F6AndCtrlTabMoveBetweenTreeTabsAndStatusBar) {
    Connect();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->Tree().setFocus();
    auto* tabs = window->findChild<QTabWidget*>()->tabBar();
    auto* status = window->StatusPanel(0);
    for (Qt::Key key : {Qt::Key_F6, Qt::Key_Tab}) {
        const Qt::KeyboardModifiers mods =
            key == Qt::Key_Tab ? Qt::ControlModifier : Qt::NoModifier;
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        EXPECT_EQ(QApplication::focusWidget(), tabs);
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        EXPECT_EQ(QApplication::focusWidget(), status);
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        EXPECT_EQ(QApplication::focusWidget(), &window->Tree());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), status);
    // Tab goes on from the tree to the tab bar as before.
    window->Tree().setFocus();
    QTest::keyClick(&window->Tree(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tabs);
}

TEST_F(Accessibility, MinimiseToTrayIsASettingOnWhenAbsent) {
    auto* box = window->findChild<QCheckBox*>("cbMinimizeToTray");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Minimise to the tray");
    window->LoadListenerSettings(TIniFile::Parse("[SoundSettings]\r\nnMicVol=7\r\n"));
    EXPECT_TRUE(box->isChecked());
    window->LoadListenerSettings(TIniFile::Parse("[Window]\r\nMinimizeToTray=0\r\n"));
    EXPECT_FALSE(box->isChecked());
    TIniFile saved;
    window->SaveListenerSettings(saved);
    EXPECT_EQ(saved.ReadString("Window", "MinimizeToTray", ""), "0");
    box->setChecked(true);
    window->SaveListenerSettings(saved);
    EXPECT_EQ(saved.ReadString("Window", "MinimizeToTray", ""), "1");
}

// The same moments as desktop notifications: only while the window is in the background,
// each by its own switch (comings and goings off unless turned on), the kick as its own event.
TEST_F(Accessibility, TheWindowsMomentsBecomeNotificationsOnlyInTheBackground) {
    Connect();
    bool active = true;
    QStringList shown;
    window->Notifier().WindowActive = [&] { return active; };
    QObject::connect(&window->Notifier(), &TEventNotifier::shown,
                     [&](const QString& body) { shown << body; });
    window->Notifier().Switches().SetEnabled(TAnnounceEvent::PlayerJoined, true);
    session->PlayerJoined(5, 1, "Bob");
    EXPECT_TRUE(shown.isEmpty()) << "the user looks at the window";

    active = false;
    session->PlayerLeft(5);  // off unless turned on
    session->PlayerJoined(6, 1, "<i>Eve</i>");
    EXPECT_EQ(shown, QStringList({"<i>Eve</i> joined your room"}));
    // Within the pause: it waits, and goes at the pause's end.
    session->EndReason = TEndReason::Kicked;
    session->DoDisconnect();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 1);
    EXPECT_TRUE(UntilEvents([&] { return shown.size() == 2; }, 10s));
    EXPECT_EQ(shown.last(), "You were removed from the server (kicked)");
    EXPECT_EQ(TakeAnnounced().last(), "You were removed from the server (kicked)")
        << "the screen reader hears it too";

    // Switched on in "Sounds and notifications…" (the Commands menu): a coming is told too.
    prompts.switchOn = {TAnnounceEvent::PlayerLeft};
    window->Item("mniEventSwitches")->trigger();
    EXPECT_TRUE(window->Notifier().Switches().Enabled(TAnnounceEvent::PlayerLeft));
}
