// The window against a server that attacks it: floods of error, unknown and duplicate frames,
// stop requests while a connect fails or hangs, names that are HTML or turn text around. The
// window runs with its real message boxes and dialogs (offscreen).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <thread>

#include "net/ScriptedServer.h"
#include "support/QtUntil.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/DialogDriver.h"
#include "ui/DialogUtil.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"
#include "ui/PlayerStats.h"
#include "ui/PlayerVolumeDialog.h"
#include "ui/QtPrompts.h"
#include "ui/TreeSearch.h"
#include "util/Errors.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;
using orvane::test::Bytes;
using orvane::test::Frame;
using orvane::test::Str30;
using orvane::test::TScriptedServer;
using orvane::test::TTempDir;
using orvane::test::UntilEvents;
using orvane::test::WriteAll;

namespace {

QList<QMessageBox*> OpenBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes << box;
    return boxes;
}

Bytes Joined(PlayerId p, RoomId r, const std::string& name) {
    return Frame(proto::cmdPlayerJoined, orvane::test::Cat({Bytes{p, r}, Str30(name)}), 0x42);
}
Bytes RoomCreated(RoomId r, const std::string& name) {
    return Frame(proto::cmdRoomCreated, orvane::test::Cat({Bytes{r}, Str30(name)}), 0x42);
}
Bytes Repeat(const Bytes& frame, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// The window with its real prompts, the settings saved into a private folder.
struct HostileServer : ::testing::Test {
    TTempDir dir;
    TFakeDevices devices;
    TQtPrompts prompts;
    std::unique_ptr<TfrmMain> window;
    int saves = 0;

    void SetUp() override { Fresh(); }
    void TearDown() override { End(); }
    // A new window (a stop request ends a window for good).
    void Fresh() {
        End();
        window = std::make_unique<TfrmMain>(devices, prompts);
        prompts.CreateDialogs(window.get(), dir.File("Settings.ini"));
        SetExceptionParent(window.get());
        saves = 0;
        window->SaveSettings = [this](const TSoundSettings&) { ++saves; };
        // The servers here go away for good: no coming back after them.
        window->Controller().SetReconnect(false);
        window->show();
    }
    void End() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetStopRequested(false);
    }
    // Ends the scripted session from the server's side, as a closed connection does.
    void Drop(TScriptedServer& server) {
        server.CloseConnection();
        UntilEvents([&] { return !window->Controller().HasSession(); });
        // The window says once why the session ended; the next case starts without it.
        for (QMessageBox* box : OpenBoxes())
            if (box->objectName() == "SessionEnded") box->close();
    }
    TConnectRequest To(std::uint16_t port) { return {"me", QString("127.0.0.1:%1").arg(port), ""}; }
    // Connects to the scripted server: the lobby with us and Eve, plus extra players.
    bool Connect(TScriptedServer& server, std::vector<orvane::test::TPlayerRec> players = {}) {
        players.insert(players.begin(), {{1, 1, "me"}, {2, 1, "Eve"}});
        std::thread login([&] { server.Login(0x42, 1, {{1, "Lobby"}}, players); });
        const bool ok = window->ConnectTo(To(server.Port()));
        login.join();
        // Alive for as long as the case takes.
        if (ok) server.AnswerHellosFromNowOn(0x42);
        return ok;
    }
    QTreeWidgetItem* Node(const QString& text) {
        return FindNode(window->Tree().ServerNode(), text);
    }
};

// --- A flood of frames that each ask for a box: one box, the session goes on ---

struct FloodCase {
    const char* what;
    Bytes frame;
    const char* boxName;
    QString firstText;
    const char* informative;  // in the open box after the flood; empty: not checked
};

TEST_F(HostileServer, AFloodOfFramesThatEachAskForABoxOpensOneAndTheSessionGoesOn) {
    const FloodCase cases[] = {
        {"error replies", Frame(-102, {}, 0x42), "ServerError",
         QString("Error: -102 \r\n") +
             QString::fromStdString(std::string(errors::ServerErrorText(-102))),
         "1999 more error(s)"},
        {"unknown commands", Frame(77, {1, 2, 3}, 0x42), "ServerError",
         "Error: -1002 \r\nunknown or inappropriate command", "1999 more error(s)"},
        {"duplicate ids", Joined(2, 1, "Eve"), "ExceptionBox",
         "DoAddPLayer tried to add a a duplicate ID=2", "1999 more error(s)"},
        {"admin grants", Frame(proto::cmdAdminLogin, {}, 0x42), "ServerInformation",
         "You have become an admin! Congratulations!", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TScriptedServer server;
        ASSERT_TRUE(Connect(server));
        server.Send(Repeat(c.frame, 2000));
        server.Send(RoomCreated(9, "End"));
        // Frames are still handled while the first box is open: the last one arrives.
        testing::internal::CaptureStderr();  // the exceptions the box missed
        // Generous: 2,000 frames take a while under the sanitizers on a busy machine.
        const bool ended =
            UntilEvents([&] { return Node("End") != nullptr; }, std::chrono::seconds(90));
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ended);
        const auto boxes = OpenBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0]->objectName(), c.boxName);
        EXPECT_EQ(boxes[0]->text(), c.firstText);
        EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText);
        if (*c.informative) {
            EXPECT_TRUE(boxes[0]->informativeText().contains(c.informative));
        }
        EXPECT_TRUE(window->Controller().IsConnected());
        boxes[0]->accept();
        Drop(server);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(HostileServer, ErrorsWhileTheErrorBoxIsOpenGoToTheStatusBar) {
    TScriptedServer server;
    ASSERT_TRUE(Connect(server));
    server.Send(Frame(-102, {}, 0x42));
    server.Send(Frame(-130, {}, 0x42));
    server.Send(RoomCreated(9, "End"));
    ASSERT_TRUE(UntilEvents([&] { return Node("End") != nullptr; }));
    EXPECT_EQ(window->statusBar()->currentMessage(),
              QString("Error: -130  ") +
                  QString::fromStdString(std::string(errors::ServerErrorText(-130))));
    ASSERT_EQ(OpenBoxes().size(), 1);
    // Closed, the next error opens a box again, with its own text.
    OpenBoxes()[0]->accept();
    server.Send(Frame(-120, {}, 0x42));
    ASSERT_TRUE(UntilEvents([] { return OpenBoxes().size() == 1; }));
    EXPECT_EQ(OpenBoxes()[0]->text(),
              QString("Error: -120 \r\n") +
                  QString::fromStdString(std::string(errors::ServerErrorText(-120))));
}

// --- A stop request or a disconnect while the connect fails or hangs ---

enum class Server { Refused, LoginError, Silent };
enum class Then { Stop, Disconnect };

struct ConnectCase {
    const char* what;
    Server server;
    Then then;
};

TEST_F(HostileServer, StopOrDisconnectWhileConnectingFreesTheAttemptOnceAndEndsAtOnce) {
    const ConnectCase cases[] = {
        {"stop in the box of a refused connect", Server::Refused, Then::Stop},
        {"stop in the box of a login error reply", Server::LoginError, Then::Stop},
        {"stop while a server accepts and never answers", Server::Silent, Then::Stop},
        {"disconnect in the box of a refused connect", Server::Refused, Then::Disconnect},
        {"disconnect in the box of a login error reply", Server::LoginError, Then::Disconnect},
    };
    int abortPipe[2];
    ASSERT_EQ(pipe2(abortPipe, O_NONBLOCK), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        window->Controller().SetAbortFd(abortPipe[0]);
        auto server = std::make_unique<TScriptedServer>();
        const std::uint16_t port = server->Port();
        std::thread peer;
        if (c.server == Server::Refused) {
            server.reset();  // nothing listens on the port any more
        } else {
            peer = std::thread([&, kind = c.server] {
                if (!server->Accept()) return;
                server->ReadFrame();
                if (kind == Server::LoginError) server->Send(Frame(-102));
            });
        }
        std::thread signal;
        if (c.server == Server::Silent) {
            // What the signal handler does: the abort descriptor turns readable.
            signal = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                [[maybe_unused]] ssize_t n = write(abortPipe[1], "x", 1);
            });
        }
        // Inside the error box's event loop (or, for the silent server, as soon as the
        // connect has returned): the program is told to stop, or the user disconnects and
        // closes the box.
        QTimer::singleShot(50, window.get(), [&, then = c.then] {
            if (then == Then::Stop) {
                window->CloseWithoutQuery();
                return;
            }
            window->minDisconnectServerClick();
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->accept();
        });
        // A box left open would hang the test: closed and reported instead.
        QTimer rescue;
        rescue.setSingleShot(true);
        QObject::connect(&rescue, &QTimer::timeout, [] {
            ADD_FAILURE() << "a box stayed open";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
        });
        rescue.start(15000);
        QElapsedTimer clock;
        clock.start();
        const bool connected = window->ConnectTo(To(port));
        const qint64 ms = clock.elapsed();
        QTest::qWait(100);
        rescue.stop();
        if (signal.joinable()) signal.join();
        if (peer.joinable()) peer.join();
        EXPECT_FALSE(connected);
        EXPECT_FALSE(window->Controller().HasSession());
        EXPECT_TRUE(OpenBoxes().isEmpty());
        if (c.then == Then::Stop) {
            std::printf("  %s: the connect returned after %lld ms\n", c.what, ms);
            EXPECT_EQ(saves, 1) << "the settings are saved once, at the stop request";
            EXPECT_FALSE(window->isVisible());
            EXPECT_LT(ms, 5000) << "not after the connect's own time-outs";
        }
        char drain[16];
        while (read(abortPipe[0], drain, sizeof drain) > 0) {
        }
    }
    End();
    close(abortPipe[0]);
    close(abortPipe[1]);
}

TEST_F(HostileServer, StopWhileConnectedToAServerThatNeverConfirmsTheLeaveIsQuick) {
    TScriptedServer server;
    ASSERT_TRUE(Connect(server));
    QElapsedTimer clock;
    clock.start();
    window->CloseWithoutQuery();
    const qint64 ms = clock.elapsed();
    std::printf("  stop with a silent server took %lld ms\n", ms);
    EXPECT_LT(ms, 5000) << "the leave waits about a second, not 25 s";
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(window->Controller().HasSession());
    // The leave request reached the server.
    const Bytes leave = server.ReadFrame(2000);
    ASSERT_GE(leave.size(), 8u);
    EXPECT_EQ(TTCPHeader::Decode(leave.data()).hCommand, proto::cmdLeave);
}

// --- Boxes and failed saves never hold a stop off ---

TEST_F(HostileServer, AnOpenExceptionBoxDoesNotHoldOffAStopAndLaterErrorsGoToStandardError) {
    ShowException("first trouble");
    ASSERT_EQ(OpenBoxes().size(), 1);
    EXPECT_EQ(OpenBoxes()[0]->parentWidget(), window.get()) << "over the window, not over none";
    ShowException("second trouble");
    EXPECT_EQ(OpenBoxes().size(), 1) << "one box at a time";
    window->CloseWithoutQuery();
    EXPECT_TRUE(OpenBoxes().isEmpty());
    testing::internal::CaptureStderr();
    ShowException("after the stop");
    prompts.Error("an error after the stop");
    EXPECT_TRUE(OpenBoxes().isEmpty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("orvane: after the stop"), std::string::npos) << err;
    EXPECT_NE(err.find("orvane: an error after the stop"), std::string::npos) << err;
}

TEST_F(HostileServer, AFailedSaveAtTheStopGoesToStandardErrorNotIntoABox) {
    window->SaveSettings = [](const TSoundSettings&) {
        throw std::runtime_error("Unable to write to /read-only/Settings.ini");
    };
    testing::internal::CaptureStderr();
    window->CloseWithoutQuery();
    EXPECT_TRUE(OpenBoxes().isEmpty());
    window.reset();  // no second attempt, no box at the end either
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("orvane: Unable to write to /read-only/Settings.ini"), std::string::npos)
        << err;
}

// --- Names from the server are text, never HTML, and cannot turn text around ---

TEST_F(HostileServer, NamesAreShownAsTheyStandEverywhere) {
    // A file the name points at: nothing may even open it. The name field holds 30 bytes.
    const std::string bait = "/tmp/o" + std::to_string(getpid() % 100000);
    WriteAll(bait, "not an image");
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, bait.c_str(), IN_OPEN | IN_ACCESS), 0);
    const std::string img = "<img src=file:" + bait + ">";
    ASSERT_LE(img.size(), 30u) << "the temp folder's name is too long for a name field";
    const std::string html = "<h1>HUGE</h1><a href=x>k";

    TScriptedServer server;
    ASSERT_TRUE(Connect(server, {{3, 1, html}, {4, 1, img}}));
    ASSERT_NE(Node(QString::fromStdString(html)), nullptr);
    ASSERT_NE(Node(QString::fromStdString(img)), nullptr);

    // The statistics dialog: name label, its tool tip.
    Bytes stats(65, 0);
    stats[64] = 4;  // the player id, at offset 72 of the frame
    server.Send(Frame(proto::cmdPlayerStats, stats, 0x42));
    auto* dialog = window->findChild<TfrmPlayerStats*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(UntilEvents([&] { return dialog->isVisible(); }));
    auto* name = dialog->findChild<QLabel*>("lbName");
    EXPECT_EQ(name->text(), QString::fromStdString(img));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    QTextDocument tip;
    tip.setHtml(name->toolTip());
    EXPECT_EQ(tip.toPlainText(), QString::fromStdString(img));
    for (QLabel* value : dialog->findChildren<QLabel*>())
        if (value->objectName().startsWith("lb")) {
            EXPECT_EQ(value->textFormat(), Qt::PlainText) << value->objectName().toStdString();
        }
    dialog->accept();

    // "Volume…" of each hostile player.
    for (const std::string& who : {html, img}) {
        window->Tree().setCurrentItem(Node(QString::fromStdString(who)));
        QString shown;
        Qt::TextFormat format = Qt::RichText;
        WhenShown([&] {
            auto* volume = qobject_cast<TfrmPlayerVolume*>(QApplication::activeModalWidget());
            ASSERT_NE(volume, nullptr);
            auto* label = volume->findChild<QLabel*>();
            shown = label->text();
            format = label->textFormat();
            volume->reject();
        });
        window->puiVolumeClick();
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_TRUE(shown.contains(QString::fromStdString(who))) << shown.toStdString();
    }

    // The own name in the status bar and the text of an error box.
    EXPECT_EQ(window->StatusPanel(1)->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->StatusPanel(0)->textFormat(), Qt::PlainText);
    server.Send(Frame(-102, {}, 0x42));
    ASSERT_TRUE(UntilEvents([] { return OpenBoxes().size() == 1; }));
    EXPECT_EQ(OpenBoxes()[0]->textFormat(), Qt::PlainText);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
        }
    QTest::qWait(100);

    char events[4096];
    EXPECT_LE(read(watch, events, sizeof events), 0) << "the name made the window open " << bait;
    close(watch);
    unlink(bait.c_str());
}

TEST_F(HostileServer, AnOwnNameThatIsHtmlIsTextInTheStatusBar) {
    TScriptedServer server;
    std::thread login([&] {
        server.Login(0x42, 1, {{1, "Lobby"}}, {{1, 1, "<b>me</b><img src=x>"}});
    });
    ASSERT_TRUE(window->ConnectTo(
        {"<b>me</b><img src=x>", QString("127.0.0.1:%1").arg(server.Port()), ""}));
    login.join();
    EXPECT_EQ(window->StatusPanel(1)->text(), "<b>me</b><img src=x>");
    EXPECT_EQ(window->StatusPanel(1)->textFormat(), Qt::PlainText);
}

struct BidiCase {
    std::string bytes;
    QString shown;
};

TEST(NameText, BidirectionalControlsAreShownAsTheirCodes) {
    const BidiCase cases[] = {
        {"plain", "plain"},
        {"rtl\u202Eexe.live", "rtl[U+202E]exe.live"},
        {"\u202Aa\u202Bb\u202Cc\u202Dd", "[U+202A]a[U+202B]b[U+202C]c[U+202D]d"},
        {"\u2066x\u2067y\u2068z\u2069", "[U+2066]x[U+2067]y[U+2068]z[U+2069]"},
        {"\u200Eleft\u200Fright\u061C", "[U+200E]left[U+200F]right[U+061C]"},
        // Line and paragraph separators would start a line of its own.
        {"a\u2028b\u2029c", "a[U+2028]b[U+2029]c"},
        // Hebrew letters stay: they are text, not controls.
        {"\u05E9\u05DC\u05D5\u05DD", QString::fromUtf8("\u05E9\u05DC\u05D5\u05DD")},
        // Not UTF-8: Latin-1, which holds no bidirectional control at all.
        {"\xE9t\xE9\xAE", QString::fromLatin1("\xE9t\xE9\xAE")},
    };
    for (const auto& c : cases) EXPECT_EQ(NameText(c.bytes), c.shown) << c.bytes;
    EXPECT_EQ(IsolatedName("abc"), QString(QChar(0x2068)) + "abc" + QChar(0x2069));
}

TEST_F(HostileServer, ANameWithARightToLeftOverrideShowsItInTheTreeAndTheVolumeDialog) {
    TScriptedServer server;
    ASSERT_TRUE(Connect(server, {{3, 1, "rtl\u202Eexe.live"}}));
    QTreeWidgetItem* node = Node("rtl[U+202E]exe.live");
    ASSERT_NE(node, nullptr);
    window->Tree().setCurrentItem(node);
    QString shown;
    WhenShown([&] {
        auto* volume = qobject_cast<TfrmPlayerVolume*>(QApplication::activeModalWidget());
        ASSERT_NE(volume, nullptr);
        shown = volume->findChild<QLabel*>()->text();
        volume->reject();
    });
    window->puiVolumeClick();
    // Isolated in the sentence, the override visible.
    EXPECT_TRUE(shown.contains(QString(QChar(0x2068)) + "rtl[U+202E]exe.live" + QChar(0x2069)))
        << shown.toStdString();
}

}  // namespace
