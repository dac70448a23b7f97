#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/TempDir.h"
#include "ui/ConnectToServer.h"
#include "ui/DialogDriver.h"
#include "ui/QtPrompts.h"
#include "ui/Settings.h"
#include "util/IniFile.h"

namespace orvane::ui {
namespace {

using orvane::test::TTempDir;
using test::Child;
using test::TModalWatcher;
using test::WhenShown;

QStringList Items(QComboBox* box) {
    QStringList l;
    for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
    return l;
}

struct TInput {
    TInput(QString name, QString server, QString password = {}, bool connect = true)
        : Name(std::move(name)),
          Server(std::move(server)),
          Password(std::move(password)),
          Connect(connect) {}
    QString Name, Server, Password;
    bool Connect;
};

class ConnectDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("Settings.ini");
        orvane::test::WriteAll(path_,
                               "[NameHistory]\r\nH[0]=Alice\r\nH[1]=bob\r\n"
                               "[ServerHistory]\r\nH[0]=voice.example.org\r\n");
        dialog_ = std::make_unique<TfrmConnectToServer>(nullptr, path_);
        name_ = Child<QComboBox>(dialog_.get(), "cbName");
        server_ = Child<QComboBox>(dialog_.get(), "cbServer");
        password_ = Child<QLineEdit>(dialog_.get(), "edPassword");
    }

    // Runs Execute, types the input over what the dialog shows and presses a button.
    bool Run(const TInput& in, QString& name, QString& server, QString& password) {
        WhenShown([&] {
            EXPECT_TRUE(password_->text().isEmpty());
            if (!in.Name.isNull()) name_->setEditText(in.Name);
            if (!in.Server.isNull()) server_->setEditText(in.Server);
            QTest::keyClicks(password_, in.Password);
            Child<QPushButton>(dialog_.get(), in.Connect ? "Button1" : "Button2")->click();
        });
        return dialog_->Execute(name, server, password);
    }
    bool Run(const TInput& in) {
        QString n, s, p;
        return Run(in, n, s, p);
    }
    // Runs the dialog and, as after a connect that reached its server, remembers the texts.
    bool RunAndReach(const TInput& in) {
        QString n, s, p;
        const bool ok = Run(in, n, s, p);
        if (ok) dialog_->Remember(n, s);
        return ok;
    }

    TTempDir dir_;
    std::string path_;
    std::unique_ptr<TfrmConnectToServer> dialog_;
    QComboBox* name_ = nullptr;
    QComboBox* server_ = nullptr;
    QLineEdit* password_ = nullptr;
};

TEST_F(ConnectDialog, ShowsHistoryAndHandsOverTexts) {
    EXPECT_EQ(dialog_->windowTitle(), "Connect To Server");
    EXPECT_EQ(Items(name_), (QStringList{"Alice", "bob"}));
    QString name, server, password;
    TModalWatcher watcher;
    WhenShown([&] {
        EXPECT_EQ(name_->currentText(), "Alice");
        EXPECT_EQ(server_->currentText(), "voice.example.org");
        QTest::keyClicks(password_, "secret");
        // Enter anywhere presses "Connect", the default button.
        QTest::keyClick(password_, Qt::Key_Return);
    });
    EXPECT_TRUE(dialog_->Execute(name, server, password));
    EXPECT_EQ(name, "Alice");
    EXPECT_EQ(server, "voice.example.org");
    EXPECT_EQ(password, "secret");
    EXPECT_EQ(dialog_->ServerAddress().Port, 8765);
    EXPECT_TRUE(watcher.Texts.isEmpty());
}

TEST_F(ConnectDialog, HistoryRules) {
    TModalWatcher watcher;
    // "Connect" alone changes no history: a server that never answers must not displace one
    // that does.
    EXPECT_TRUE(Run({"BOB", "Second.example.org:9000", "pw"}));
    EXPECT_EQ(Items(name_), (QStringList{"Alice", "bob"}));
    EXPECT_EQ(Items(server_), (QStringList{"voice.example.org"}));
    EXPECT_TRUE(RunAndReach({"BOB", "Second.example.org:9000", "pw"}));
    EXPECT_EQ(Items(name_), (QStringList{"BOB", "Alice"}));  // one entry, new spelling, on top
    EXPECT_EQ(Items(server_), (QStringList{"Second.example.org:9000", "voice.example.org"}));
    EXPECT_EQ(dialog_->ServerAddress().Host, "Second.example.org");
    EXPECT_EQ(dialog_->ServerAddress().Port, 9000);

    EXPECT_TRUE(RunAndReach({"Alice", "voice.example.org"}));  // an older entry moves up
    EXPECT_EQ(Items(name_), (QStringList{"Alice", "BOB"}));
    EXPECT_EQ(Items(server_), (QStringList{"voice.example.org", "Second.example.org:9000"}));

    for (int i = 0; i < 12; ++i) EXPECT_TRUE(RunAndReach({{}, QString("s%1").arg(i)}));
    EXPECT_EQ(server_->count(), 10);
    EXPECT_EQ(server_->itemText(0), "s11");
    EXPECT_EQ(server_->itemText(9), "s2");
    EXPECT_TRUE(watcher.Texts.isEmpty());
}

// An empty (or blank) name or server is refused with a sentence saying what is missing, not
// handed on to fail as a name look-up; the dialog stays open and the histories unchanged.
TEST_F(ConnectDialog, EmptyNameOrServerIsRefusedInWords) {
    struct TCase {
        QString Name, Server;
        const char* Text;
    };
    const std::vector<TCase> cases = {
        {"", "voice.example.org", "Please enter a player name"},
        {"  ", "voice.example.org", "Please enter a player name"},
        {"Alice", "", "(host[:port])"},
        {"Alice", " \t", "(host[:port])"},
    };
    for (const TCase& c : cases) {
        TModalWatcher watcher;
        WhenShown([&] {
            name_->setEditText(c.Name);
            server_->setEditText(c.Server);
            Child<QPushButton>(dialog_.get(), "Button1")->click();
            EXPECT_TRUE(dialog_->isVisible());
            dialog_->reject();
        });
        QString name, server, password;
        EXPECT_FALSE(dialog_->Execute(name, server, password));
        ASSERT_EQ(watcher.Texts.size(), 1) << c.Name.toStdString() << "/" << c.Server.toStdString();
        EXPECT_TRUE(watcher.Texts[0].contains(c.Text)) << watcher.Texts[0].toStdString();
        EXPECT_EQ(Items(name_), (QStringList{"Alice", "bob"}));
        EXPECT_EQ(Items(server_), (QStringList{"voice.example.org"}));
    }
}

TEST(ConnectDialogFirstStart, OffersTheSystemUsersNameAndShowsTheAddressForm) {
    TTempDir dir;
    TfrmConnectToServer dialog(nullptr, dir.File("Settings.ini"));
    auto* name = Child<QComboBox>(&dialog, "cbName");
    auto* server = Child<QComboBox>(&dialog, "cbServer");
    const QString user = TfrmConnectToServer::SystemUserName();
    EXPECT_FALSE(user.isEmpty()) << "tests run as a user with a plain login name";
    EXPECT_EQ(server->lineEdit()->placeholderText(), "host[:port]");
    WhenShown([&] {
        EXPECT_EQ(name->currentText(), user);
        EXPECT_TRUE(server->currentText().isEmpty());
        dialog.reject();
    });
    QString n, s, p;
    EXPECT_FALSE(dialog.Execute(n, s, p));
    EXPECT_EQ(n, user);
}

TEST_F(ConnectDialog, CancelHandsOverTextsButKeepsHistory) {
    QString name, server, password;
    EXPECT_FALSE(Run({"Carol", "other.example.org", "pw", false}, name, server, password));
    EXPECT_EQ(name, "Carol");
    EXPECT_EQ(server, "other.example.org");
    EXPECT_EQ(password, "pw");
    EXPECT_EQ(Items(name_), (QStringList{"Alice", "bob"}));
    EXPECT_EQ(Items(server_), (QStringList{"voice.example.org"}));
}

TEST_F(ConnectDialog, BadPortIsRefusedBeforeTheHistory) {
    TModalWatcher watcher;
    WhenShown([&] {
        server_->setEditText("voice.example.org:70000");
        Child<QPushButton>(dialog_.get(), "Button1")->click();
        EXPECT_TRUE(dialog_->isVisible());  // still open after the error
        server_->setEditText("voice.example.org:7000");
        Child<QPushButton>(dialog_.get(), "Button1")->click();
    });
    QString name, server, password;
    EXPECT_TRUE(dialog_->Execute(name, server, password));
    ASSERT_EQ(watcher.Texts.size(), 1);
    EXPECT_TRUE(watcher.Texts[0].contains("from 1 to 65534")) << watcher.Texts[0].toStdString();
    EXPECT_EQ(Items(server_), (QStringList{"voice.example.org"}));  // until it is reached
    EXPECT_EQ(dialog_->ServerAddress().Port, 7000);
}

// A link's server, or the texts typed before a connect that failed, are shown again as they
// were; with none given the most recent ones are.
TEST_F(ConnectDialog, ShowsTheGivenNameAndServerOverTheHistory) {
    const struct {
        QString Name, Server, ShownName, ShownServer;
    } cases[] = {
        {"Eve", "unreachable.example.org:9", "Eve", "unreachable.example.org:9"},
        {{}, "link.example.org", "Alice", "link.example.org"},
        {{}, {}, "Alice", "voice.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ShownServer.toStdString());
        QString name = c.Name, server = c.Server, password = "old";
        WhenShown([&] {
            EXPECT_EQ(name_->currentText(), c.ShownName);
            EXPECT_EQ(server_->currentText(), c.ShownServer);
            EXPECT_TRUE(password_->text().isEmpty());
            Child<QPushButton>(dialog_.get(), "Button1")->click();
        });
        EXPECT_TRUE(dialog_->Execute(name, server, password));
        EXPECT_EQ(server, c.ShownServer);
        EXPECT_TRUE(password.isEmpty());
    }
    EXPECT_EQ(Items(server_), (QStringList{"voice.example.org"}));
}

// What the server would get with a line break or reordered text, or cut, is refused in the
// dialog, which stays open; nothing of it reaches the history.
TEST_F(ConnectDialog, NamesWithControlCharactersAndOverlongPasswordsAreRefused) {
    struct TCase {
        QString Name;
        QString Password;
        const char* Text;
    };
    const std::vector<TCase> cases = {
        {"bob\nkick", "", "(it holds U+000A)"},
        {QString::fromUtf8("rtl\xE2\x80\xAE"
                           "exe.live"),
         "", "(it holds U+202E)"},
        // 16 characters, 32 bytes: the field counts characters, the protocol bytes.
        {"carol", QString(16, QChar(0xFC)), "the password is 32 bytes long"},
    };
    for (const TCase& c : cases) {
        TModalWatcher watcher;
        WhenShown([&] {
            name_->setEditText(c.Name);
            password_->setText(c.Password);
            Child<QPushButton>(dialog_.get(), "Button1")->click();
            EXPECT_TRUE(dialog_->isVisible());
            dialog_->reject();
        });
        QString name, server, password;
        EXPECT_FALSE(dialog_->Execute(name, server, password));
        ASSERT_EQ(watcher.Texts.size(), 1);
        EXPECT_TRUE(watcher.Texts[0].contains(c.Text)) << watcher.Texts[0].toStdString();
        EXPECT_EQ(Items(name_), (QStringList{"Alice", "bob"}));
    }
}

TEST_F(ConnectDialog, LimitsAndTabOrder) {
    name_->setEditText(QString(40, 'n'));
    EXPECT_EQ(name_->currentText().size(), 29);
    password_->setText(QString(40, 'p'));
    EXPECT_EQ(password_->text().size(), 29);
    EXPECT_EQ(password_->echoMode(), QLineEdit::Password);
    server_->setEditText(QString(200, 's'));
    EXPECT_EQ(server_->currentText().size(), 200);

    // Tab walks name, server, password, "Connect", "Cancel", starting on the name.
    QWidget* const order[] = {name_, server_, password_,
                              Child<QPushButton>(dialog_.get(), "Button1"),
                              Child<QPushButton>(dialog_.get(), "Button2")};
    QString name, server, password;
    WhenShown([&] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog_.get()));
        for (QWidget* expected : order) {
            QWidget* focus = QApplication::focusWidget();
            EXPECT_TRUE(focus == expected || focus == expected->focusProxy() ||
                        expected->isAncestorOf(focus))
                << expected->objectName().toStdString();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        dialog_->reject();
    });
    dialog_->Execute(name, server, password);
}

TEST_F(ConnectDialog, HistoriesPersistAcrossRuns) {
    EXPECT_TRUE(RunAndReach({"Dave", "new.example.org"}));
    dialog_.reset();  // saves
    const TIniFile ini = TIniFile::Load(path_);
    EXPECT_EQ(LoadHistory(ini, NameHistorySection),
              (std::vector<std::string>{"Dave", "Alice", "bob"}));
    EXPECT_EQ(ini.Keys(NameHistorySection).size(), 10u);
    EXPECT_EQ(ini.Keys(ServerHistorySection).size(), 10u);

    TfrmConnectToServer again(nullptr, path_);
    EXPECT_EQ(Items(Child<QComboBox>(&again, "cbServer")),
              (QStringList{"new.example.org", "voice.example.org"}));
}

// The window's prompts: the dialog shows the request it is handed, and a reached connect is
// what the next start offers.
TEST(ConnectDialogPrompts, ShowTheRequestAndKeepOnlyTheReachedServerForTheNextStart) {
    TTempDir dir;
    const std::string path = dir.File("Settings.ini");
    orvane::test::WriteAll(path, "[ServerHistory]\r\nH[0]=good.example.org\r\n");
    {
        QWidget owner;
        TQtPrompts prompts;
        prompts.CreateDialogs(&owner, path);
        TConnectRequest request{"Zed", "dead.example.org", ""};
        auto* dialog = owner.findChild<TfrmConnectToServer*>();
        ASSERT_NE(dialog, nullptr);
        WhenShown([&] {
            EXPECT_EQ(Child<QComboBox>(dialog, "cbServer")->currentText(), "dead.example.org");
            Child<QPushButton>(dialog, "Button1")->click();
        });
        EXPECT_TRUE(prompts.RunConnect(request));  // and it is never reached
        prompts.RememberConnect({"Zed", "reached.example.org", ""});
    }  // the dialog saves its histories as it goes
    const TIniFile ini = TIniFile::Load(path);
    EXPECT_EQ(LoadHistory(ini, ServerHistorySection),
              (std::vector<std::string>{"reached.example.org", "good.example.org"}));
    EXPECT_EQ(LoadHistory(ini, NameHistorySection), (std::vector<std::string>{"Zed"}));
}

TEST(ConnectDialogFile, WindowsHistoryInLatin1IsReadAsSuch) {
    TTempDir dir;
    const std::string path = dir.File("Settings.ini");
    orvane::test::WriteAll(path, "[NameHistory]\r\nH[0]=J\xFCrgen\r\n");
    TfrmConnectToServer dialog(nullptr, path);
    EXPECT_EQ(Child<QComboBox>(&dialog, "cbName")->itemText(0), QString::fromUtf8("J\xC3\xBCrgen"));
}

}  // namespace
}  // namespace orvane::ui
