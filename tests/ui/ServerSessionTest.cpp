// The window connected to the reference server, with headless players beside it.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "cli/Process.h"
#include "support/QtUntil.h"
#include "ui/Application.h"
#include "ui/Fakes.h"
#include "ui/MainWindow.h"
#include "ui/TreeSearch.h"

using namespace orvane;
using namespace orvane::ui;
using namespace orvane::ui::test;
using orvane::cli::test::TCliProcess;
using orvane::cli::test::TServerProcess;
using orvane::test::UntilEvents;

namespace {

// Each test runs a reference server process and a main window with fake devices and prompts. SetUp
// connects through the menu, with the prompts answering the connect dialog.
struct ServerSession : ::testing::Test {
    TServerProcess server;
    TFakeDevices devices;
    TFakePrompts prompts;
    std::unique_ptr<TfrmMain> window;
    QStringList exceptions;
    TExceptionHandler old;

    void SetUp() override {
        // Exceptions raised inside Qt handlers are collected instead of shown, so tests can assert
        // that there were none.
        old = SetExceptionHandler([this](const QString& text) { exceptions << text; });
        window = std::make_unique<TfrmMain>(devices, prompts);
        prompts.connectAnswers = {
            TConnectRequest{"Dana", QString("127.0.0.1:%1").arg(server.Port()), ""}};
        window->Item("mniConnectServer")->trigger();
        // On failure, the prompts shown so far are printed to explain why no connection was made.
        ASSERT_TRUE(window->Controller().IsConnected()) << prompts.shown.join("|").toStdString();
    }
    void TearDown() override {
        window.reset();
        // The old handler is restored only after the window is destroyed, so exceptions during
        // teardown are still collected.
        SetExceptionHandler(old);
    }
    QTreeWidgetItem* Node(const QString& text) {
        return FindNode(window->Tree().ServerNode(), text);
    }
};

}  // namespace

TEST_F(ServerSession, FollowsThePeersAndTheirVoice) {
    EXPECT_EQ(window->StatusPanel(0)->text(), QString("Connected to 127.0.0.1"));
    EXPECT_EQ(window->StatusPanel(1)->text(), "Dana");
    EXPECT_EQ(window->Tree().ServerNode()->text(0), "Test Server");

    // A headless peer named Alice that sends the speech fixture as her microphone.
    TCliProcess peer(
        server.ClientArgs("Alice", {"--tick", "240", "--activation", "0", "--mic",
                                    ORVANE_SOURCE_DIR "/tests/fixtures/speech_8k.wav"}));
    peer.WaitForEvent("snapshot");
    ASSERT_TRUE(UntilEvents([&] { return Node("Alice") != nullptr; }));
    // The window has no microphone here: its timer mixes what arrives.
    window->Controller().Route().Capture().Close();
    ASSERT_TRUE(UntilEvents([&] {
        QTreeWidgetItem* alice = Node("Alice");
        return alice && TRoomTree::NodeImage(alice) == TNodeImage::PlayerTalking;
    })) << "Alice's talking icon never lit";
    // Received voice has reached the playback queue.
    EXPECT_GT(window->Controller().Route().Queue().BufferCount(), 0u);

    peer.Send("admin adminpw");
    peer.Send("create Music");
    ASSERT_TRUE(UntilEvents([&] { return Node("Music") != nullptr; }));
    // Moves Alice into the new room. The test then waits until her node is reparented under Music.
    peer.Send("room 2");
    ASSERT_TRUE(
        UntilEvents([&] { return Node("Alice") && Node("Alice")->parent() == Node("Music"); }));
    // A move resets the talking icon to the plain player image.
    EXPECT_EQ(TRoomTree::NodeImage(Node("Alice")), TNodeImage::Player);

    // Our own request and the server's answer through the queued notice.
    window->Tree().setCurrentItem(Node("Alice"));
    // Asks for stats on the selected node. The reply arrives later as a queued notice and shows up
    // as a prompt.
    window->Item("mniGetplayerstats")->trigger();
    ASSERT_TRUE(UntilEvents([&] { return prompts.shown.contains("stats: Alice"); }));

    peer.Send("quit");
    ASSERT_TRUE(UntilEvents([&] { return Node("Alice") == nullptr; }));
    EXPECT_TRUE(exceptions.isEmpty()) << exceptions.join("|").toStdString();
}

TEST_F(ServerSession, KickedByTheAdminReturnsToDisconnected) {
    TCliProcess admin(server.ClientArgs("Root"));
    admin.WaitForEvent("snapshot");
    admin.Send("admin adminpw");
    admin.WaitForEvent("admin");
    ASSERT_TRUE(UntilEvents([&] { return Node("Root") != nullptr; }));
    // Kicks the window's own player by its session id.
    admin.Send("kick " + std::to_string(int{window->Controller().Session()->OwnPlayerId}));
    ASSERT_TRUE(UntilEvents([&] { return !window->Controller().HasSession(); }));
    EXPECT_EQ(window->StatusPanel(0)->text(), "Disconnected");
    // Once disconnected, the tree is emptied and the connect command is shown again.
    EXPECT_EQ(window->Tree().topLevelItemCount(), 0);
    EXPECT_TRUE(window->Item("mniConnectServer")->isVisible());
    // A late notice for the session that has gone is ignored.
    window->Controller().PostSessionData();
    QCoreApplication::processEvents();
    EXPECT_TRUE(exceptions.isEmpty());
}
