/*
 * Drives the key-choosing dialog and the player statistics window through their child widgets,
 * which Child finds by object name. Each Execute call runs with a WhenShown callback that presses
 * keys and a button on the shown dialog. The test then checks the returned flag and the key passed
 * by reference. A table test checks the Qt-to-virtual-key mapping on its own. The statistics test
 * fills one reply and compares every label's text.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/ChooseKey.h"
#include "ui/DialogDriver.h"
#include "ui/PlayerStats.h"
#include "ui/QtVirtualKey.h"

namespace orvane::ui {
namespace {

using test::Child;
using test::TModalWatcher;
using test::WhenShown;

TEST(ChooseKeyDialog, LastKeyWinsOnOkCancelKeepsTheKey) {
    TfrmChooseKey dialog;
    EXPECT_EQ(dialog.windowTitle(), "Choose Key");
    auto* edit = Child<QLineEdit>(&dialog, "edKey");
    EXPECT_TRUE(edit->isReadOnly());
    TModalWatcher watcher;

    // Starting at 123 the field shows F12. Each key press replaces the text, so only the last
    // press, Ctrl, is stored on OK, as 17. Shift with ! gives 1 because the shift state is
    // dropped.
    std::uint16_t key = 123;
    QStringList shown;
    WhenShown([&] {
        shown << edit->text();
        QTest::keyClick(edit, Qt::Key_A);
        shown << edit->text();
        QTest::keyClick(edit, Qt::Key_Exclam, Qt::ShiftModifier);  // shift state ignored
        shown << edit->text();
        QTest::keyClick(edit, Qt::Key_Control, Qt::ControlModifier);
        shown << edit->text();
        Child<QPushButton>(&dialog, "btnOK")->click();
    });
    EXPECT_TRUE(dialog.Execute(key));
    EXPECT_EQ(shown, (QStringList{"F12", "A", "1", "CTRL"}));
    EXPECT_EQ(key, 17);

    // The field opens on the key stored by the previous run. F5 is pressed, but Escape makes
    // Execute return false and leaves key at 17.
    WhenShown([&] {
        EXPECT_EQ(edit->text(), "CTRL");
        QTest::keyClick(edit, Qt::Key_F5);
        QTest::keyClick(edit, Qt::Key_Escape);  // Escape cancels
    });
    EXPECT_FALSE(dialog.Execute(key));
    EXPECT_EQ(key, 17);

    key = 300;  // a stored code without a name
    // Such a code is shown as VK_ followed by its number.
    WhenShown([&] {
        EXPECT_EQ(edit->text(), "VK_300");
        QTest::keyClick(edit, Qt::Key_Return);  // Enter confirms without changing the key
    });
    EXPECT_TRUE(dialog.Execute(key));
    EXPECT_EQ(key, 300);
}

TEST(ChooseKeyDialog, ANoteSaysWhatHappensAfterOk) {
    TfrmChooseKey dialog;
    auto* note = Child<QLabel>(&dialog, "lbNote");
    TModalWatcher watcher;
    std::uint16_t key = 123;
    // A non-empty note shows as plain text. SetNote with an empty string hides the label for the
    // next Execute.
    dialog.SetNote("After OK the desktop shows its own dialog to confirm the key.");
    WhenShown([&] {
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->textFormat(), Qt::PlainText);
        // The whole note fits: the dialog grew to hold its lines.
        EXPECT_GE(note->height(), note->heightForWidth(note->width()));
        Child<QPushButton>(&dialog, "btnCancel")->click();
    });
    // The result is ignored because both runs end with Cancel and only the label's state matters.
    dialog.Execute(key);
    dialog.SetNote("");
    WhenShown([&] {
        EXPECT_FALSE(note->isVisible());
        Child<QPushButton>(&dialog, "btnCancel")->click();
    });
    dialog.Execute(key);
}

TEST(ChooseKeyDialog, QtKeysToVirtualKeys) {
    // Each case pairs a Qt key and its modifiers with the expected code. The keypad modifier
    // changes the code for digits and plus, Home with it maps like keypad 7, and a key with no
    // mapping gives 0.
    const struct {
        int Key;
        Qt::KeyboardModifiers Mods;
        std::uint16_t Code;
    } cases[] = {
        {Qt::Key_Z, {}, 90},
        {Qt::Key_7, {}, 55},
        {Qt::Key_7, Qt::KeypadModifier, 103},
        {Qt::Key_Home, Qt::KeypadModifier, 103},  // keypad 7 without NumLock
        {Qt::Key_Home, {}, 36},
        {Qt::Key_F1, {}, 112},
        {Qt::Key_F24, {}, 135},
        {Qt::Key_Shift, Qt::ShiftModifier, 16},
        {Qt::Key_Alt, {}, 18},
        {Qt::Key_Space, {}, 32},
        {Qt::Key_Plus, {}, 187},
        {Qt::Key_Plus, Qt::KeypadModifier, 107},
        {Qt::Key_QuoteLeft, {}, 192},
        {Qt::Key_Backslash, {}, 220},
        {Qt::Key_Print, {}, 44},
        {Qt::Key_CapsLock, {}, 20},
        {Qt::Key_MediaPlay, {}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(VirtualKeyFromQt(c.Key, c.Mods), c.Code) << c.Key;
}

TEST(PlayerStatsWindow, ValueTexts) {
    TfrmPlayerStats window;
    EXPECT_EQ(window.windowTitle(), "Player Statistics");
    TPlayerStatsReply s;
    // 90061000 ms is 90061 s, which is one day (86400 s) plus 3661 s, so the label reads
    // 1D:01:01:01. IdleMs 3723000 is 3723 s, which reads 01:02:03 with no day field.
    s.ConnectedMs = 90061000;
    s.PacketLoss = 0;
    s.IdleMs = 3723000;
    s.PingMs = 42;
    s.UdpPort = 50123;
    s.Address = "203.0.113.9";
    // The largest 32-bit count is expected to show as -1.
    s.UdpPacketsSent = 4294967295u;
    // 1023 bytes stays a plain number. At 1024 and its powers the text switches to one decimal
    // with a K, M or G suffix.
    s.UdpBytesSent = 1023;
    s.UdpPacketsReceived = 7;
    s.UdpBytesReceived = 1024;
    s.TcpPacketsSent = 8;
    s.TcpBytesSent = 1048576;
    s.TcpPacketsReceived = 9;
    s.TcpBytesReceived = 1073741824;
    const auto text = [&](const char* name) {
        return Child<QLabel>(&window, name)->text().toStdString();
    };

    window.SetStats("Alice", s, true);
    const std::pair<const char*, const char*> expected[] = {
        {"lbName", "Alice"},          {"lbConTime", "1D:01:01:01"}, {"lbPacketLoss", "0.00 %"},
        {"lbIdleTime", "01:02:03"},   {"lbPing", "42 ms"},          {"lbIpAdress", "203.0.113.9"},
        {"lbIpPort", "50123"},        {"lbUDPpacketsSend", "-1"},   {"lbUDPBytesSend", "1023"},
        {"lbUDPPacketsRecv", "7"},    {"lbUDPbytesRecv", " 1.0 K"}, {"lbTCPPacketsSend", "8"},
        {"lbTCPBytesSend", " 1.0 M"}, {"lbTCPPacketsRecv", "9"},    {"lbTCPBytesRecv", " 1.0 G"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(text(name), value) << name;

    // With false as the third argument, address and port both read N/A.
    window.SetStats("Bob", s, false);
    EXPECT_EQ(text("lbIpAdress"), "N/A");
    EXPECT_EQ(text("lbIpPort"), "N/A");

    // Shown without waiting for it to close: a later reply fills the open window.
    window.ShowStats("Carol", s, false);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(text("lbName"), "Carol");
    window.ShowStats("Dave", s, false);
    EXPECT_EQ(text("lbName"), "Dave");
    // OK hides the window that ShowStats left open without blocking.
    Child<QPushButton>(&window, "btnOK")->click();
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace orvane::ui
