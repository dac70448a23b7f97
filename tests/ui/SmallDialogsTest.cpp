/*
 * Drives the small modal dialogs through their own controls. WhenShown queues a body that runs
 * once the dialog is up, and Child finds a control by its object name. TModalWatcher's Texts are
 * compared with the messages each run should raise. Each Execute blocks until the queued body
 * accepts, refuses or closes the dialog, so every body must end with the dialog closed. Otherwise
 * the test waits.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/About.h"
#include "ui/AdminPassword.h"
#include "ui/ChooseKey.h"
#include "ui/DialogDriver.h"
#include "ui/NewPassword.h"
#include "ui/VersionInfo.h"

namespace orvane::ui {
namespace {

using test::Child;
using test::TModalWatcher;
using test::WhenShown;

// BitBtn1 acts as OK and BitBtn2 as Cancel in these dialogs.
void Click(QWidget* dialog, const char* button) { Child<QPushButton>(dialog, button)->click(); }

// OK on an empty field raises one message and keeps the dialog open. The second OK, after typing,
// closes it with the text.
TEST(AdminPasswordDialog, EmptyIsRefusedCancelGivesEmpty) {
    TfrmAdminPassword dialog;
    EXPECT_EQ(dialog.windowTitle(), "Admin Password");
    EXPECT_EQ(Child<QLabel>(&dialog, "lbPassword")->text(), "Enter admin password:");
    auto* edit = Child<QLineEdit>(&dialog, "Edit1");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->maxLength(), 29);

    TModalWatcher watcher;
    WhenShown([&] {
        Click(&dialog, "BitBtn1");
        // The refused OK did not close the dialog, so the body can go on typing into it.
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClicks(edit, "s3cret");
        Click(&dialog, "BitBtn1");
    });
    EXPECT_EQ(dialog.Execute(), "s3cret");
    EXPECT_EQ(watcher.Texts, QStringList{"You have not filled in anything!"});

    WhenShown([&] {
        EXPECT_TRUE(edit->text().isEmpty());  // cleared for each run
        QTest::keyClicks(edit, "typed");
        Click(&dialog, "BitBtn2");
    });
    // Cancel gives an empty string even though text was typed.
    EXPECT_EQ(dialog.Execute(), "");
}

// The room-name dialog shares the admin dialog's control names, but its input is shown in plain
// characters.
TEST(AdminPasswordDialog, NewRoomNameShowsItsCharacters) {
    TfrmNewRoomName dialog;
    EXPECT_EQ(dialog.windowTitle(), "Create New Room");
    EXPECT_EQ(Child<QLabel>(&dialog, "lbPassword")->text(), "Enter new room name:");
    auto* edit = Child<QLineEdit>(&dialog, "Edit1");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    TModalWatcher watcher;
    WhenShown([&] {
        QTest::keyClicks(edit, "Lounge");
        // Return acts as OK: the dialog closes with the typed name and raises no message.
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.Execute(), "Lounge");
    EXPECT_TRUE(watcher.Texts.isEmpty());
}

TEST(NewPasswordDialog, Checks) {
    const QString empty = "You have not filled in anything!";
    const QString differ = "Passwords are different";
    const struct {
        bool AllowEmpty;
        const char* First;
        const char* Second;
        QStringList Errors;
    } cases[] = {
        {false, "", "", {empty}},
        {false, "", "x", {empty, differ}},  // both checks fire
        {false, "abc", "abC", {differ}},    // letter case counts
        {true, "", "", {}},
        {true, "", "x", {differ}},
        {false, "abc", "abc", {}},
    };
    TfrmNewPassword dialog;
    auto* edit1 = Child<QLineEdit>(&dialog, "Edit1");
    auto* edit2 = Child<QLineEdit>(&dialog, "Edit2");
    for (const auto& c : cases) {
        TModalWatcher watcher;
        // stayedOpen records whether OK was refused. In that case Cancel closes the dialog so that
        // Execute returns.
        bool stayedOpen = false;
        WhenShown([&] {
            QTest::keyClicks(edit1, c.First);
            QTest::keyClicks(edit2, c.Second);
            Click(&dialog, "BitBtn1");
            stayedOpen = dialog.isVisible();
            if (stayedOpen) Click(&dialog, "BitBtn2");
        });
        // Each case's caption pairs with AllowEmpty and is checked against the window title
        // afterwards.
        const QString caption = c.AllowEmpty ? "New Password" : "New Admin Password";
        const QString result = dialog.Execute(caption, c.AllowEmpty);
        EXPECT_EQ(dialog.windowTitle(), caption);
        EXPECT_EQ(watcher.Texts, c.Errors) << c.First << "/" << c.Second;
        EXPECT_EQ(stayedOpen, !c.Errors.isEmpty());
        // A refused run ends through Cancel and gives Cancelled. An accepted run gives the first
        // field's text, for example "abc".
        EXPECT_EQ(result, stayedOpen ? TfrmNewPassword::Cancelled : QString(c.First));
    }
    // Cancelled is a one-character string, not "". This keeps a cancel apart from an allowed empty
    // password, which returns "" in the {true, "", ""} case.
    EXPECT_EQ(TfrmNewPassword::Cancelled, QString(QChar(27)));
    EXPECT_EQ(edit1->maxLength(), 29);
    EXPECT_EQ(edit2->echoMode(), QLineEdit::Password);
}

TEST(AboutBox, VersionAndLinks) {
    TfrmAbout about;
    EXPECT_EQ(about.windowTitle(), "About Chorvanta");
    auto* version = Child<QLabel>(&about, "lbversion");
    EXPECT_EQ(version->text().toStdString(), VersionInfo().VersionText());
    EXPECT_TRUE(version->font().bold());
    auto links = about.findChildren<TLinkLabel*>();
    // The about box must have at least three links, and each one must point to an https address.
    EXPECT_GE(links.size(), 3);
    for (auto* link : links) EXPECT_EQ(link->Url().scheme(), "https") << link->text().toStdString();
    EXPECT_EQ(Child<TLinkLabel>(&about, "lbHomePage")->Url().toString(), TfrmAbout::HomePage);
    EXPECT_NE(Child<TLinkLabel>(&about, "lbSocketLink"), nullptr);
}

}  // namespace
}  // namespace orvane::ui

namespace orvane::ui {
namespace {

// TabWalk gives the names of the focused controls over n steps. Taking one step more than there
// are controls shows that focus wraps back to the first one.
TEST(SmallDialogs, TabOrder) {
    TModalWatcher watcher;
    QStringList walked;
    TfrmAdminPassword admin;
    WhenShown([&] {
        walked = test::TabWalk(&admin, 4);
        admin.reject();
    });
    admin.Execute();
    EXPECT_EQ(walked, (QStringList{"Edit1", "BitBtn1", "BitBtn2", "Edit1"}));

    TfrmNewPassword password;
    WhenShown([&] {
        walked = test::TabWalk(&password, 5);
        password.reject();
    });
    password.Execute("New Password", true);
    EXPECT_EQ(walked, (QStringList{"Edit1", "Edit2", "BitBtn1", "BitBtn2", "Edit1"}));

    TfrmChooseKey key;
    std::uint16_t code = 123;
    WhenShown([&] {
        // The key field starts focused, and Tab moves focus on rather than being recorded as the
        // chosen key.
        walked = test::TabWalk(&key, 4);  // Tab moves on; it is not taken as the key
        key.reject();
    });
    key.Execute(code);
    EXPECT_EQ(walked, (QStringList{"edKey", "btnOK", "btnCancel", "edKey"}));
    // A rejected key dialog still reports the code 123 it was started with.
    EXPECT_EQ(key.ChosenKey(), 123);
}

}  // namespace
}  // namespace orvane::ui
