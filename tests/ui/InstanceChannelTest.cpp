// A second start hands its link over to the running program, whose window comes forward.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QStatusBar>
#include <chrono>
#include <memory>
#include <thread>

#include "support/TempDir.h"
#include "ui/Fakes.h"
#include "ui/InstanceChannel.h"
#include "ui/MainWindow.h"

namespace orvane::ui {
namespace {

using orvane::test::TTempDir;

TEST(InstanceChannel, HandOversArriveInOrderAndOnlyWhileACopyListens) {
    TTempDir dir;
    const std::string path = TInstanceChannel::PathBeside(dir.File("ChorvantaClient"));
    EXPECT_FALSE(TInstanceChannel::Send(path, {"voice.example.org", "ann"})) << "nobody there";
    {
        TInstanceChannel channel(path);
        ASSERT_GE(channel.Handle(), 0);
        EXPECT_TRUE(channel.Take().empty());
        EXPECT_TRUE(TInstanceChannel::Send(path, {}));
        EXPECT_TRUE(TInstanceChannel::Send(path, {"[2001:db8::7]:9000", ""}));
        EXPECT_TRUE(TInstanceChannel::Send(path, {"voice.example.org", "ann"}));
        EXPECT_EQ(
            channel.Take(),
            (std::vector<THandOver>{{}, {"[2001:db8::7]:9000", ""}, {"voice.example.org", "ann"}}));
        EXPECT_FALSE(TInstanceChannel::Send(path, {std::string(5000, 'x'), ""})) << "too long";
    }
    EXPECT_FALSE(TInstanceChannel::Send(path, {})) << "the door goes with its program";

    // A socket left behind by a crash is replaced; anything else of that name is left alone.
    { TInstanceChannel crashed(path); }
    orvane::test::WriteAll(path, "not a socket");
    TInstanceChannel refused(path);
    EXPECT_LT(refused.Handle(), 0);
    EXPECT_EQ(orvane::test::ReadAll(path), "not a socket");
}

// Two starts at the same moment: the one that took the lock opens its door a moment later,
// and the other waits for it rather than giving up on its link.
TEST(InstanceChannel, AHandOverWaitsBrieflyForADoorAboutToOpen) {
    TTempDir dir;
    const std::string path = TInstanceChannel::PathBeside(dir.File("ChorvantaClient"));
    std::unique_ptr<TInstanceChannel> channel;
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        channel = std::make_unique<TInstanceChannel>(path);
    });
    const bool sent =
        TInstanceChannel::Send(path, {"voice.example.org", "ann"}, std::chrono::seconds(10));
    opener.join();
    EXPECT_TRUE(sent);
    ASSERT_GE(channel->Handle(), 0);
    EXPECT_EQ(channel->Take(), (std::vector<THandOver>{{"voice.example.org", "ann"}}));
    channel.reset();

    // Nobody comes: it gives up once its patience is over.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TInstanceChannel::Send(path, {}, std::chrono::milliseconds(200)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// A copy that does not read its door (hung, or flooded) never holds a second start.
TEST(InstanceChannel, AFullDoorRefusesAtOnce) {
    TTempDir dir;
    const std::string path = TInstanceChannel::PathBeside(dir.File("ChorvantaClient"));
    TInstanceChannel channel(path);
    ASSERT_GE(channel.Handle(), 0);
    int sent = 0;
    while (sent < 100000 && TInstanceChannel::Send(path, {"voice.example.org", "ann"})) ++sent;
    ASSERT_LT(sent, 100000) << "the queue never filled";
    EXPECT_FALSE(TInstanceChannel::Send(path, {}, std::chrono::milliseconds(100)));
    // Read, it takes hand-overs again.
    EXPECT_FALSE(channel.Take().empty());
    EXPECT_TRUE(TInstanceChannel::Send(path, {}));
}

TEST(InstanceChannel, OnlyDatagramsOfTheRightFormAreHandOvers) {
    const std::string zero(1, '\0');
    struct TCase {
        std::string Datagram;
        std::optional<THandOver> Expected;
    };
    const std::vector<TCase> cases = {
        {EncodeHandOver({"host:9000", "bob"}), THandOver{"host:9000", "bob"}},
        {"orvane-open" + zero + zero, THandOver{}},
        {"orvane-open" + zero + "host", std::nullopt},  // the name's part is missing
        {"orvane-open" + zero + "a" + zero + "b" + zero + "c", std::nullopt},
        {"orvane-opem" + zero + "a" + zero + "b", std::nullopt},
        {"", std::nullopt},
    };
    for (const TCase& c : cases) EXPECT_EQ(DecodeHandOver(c.Datagram), c.Expected) << c.Datagram;
}

struct HandOverWindow : ::testing::Test {
    test::TFakeDevices devices;
    test::TFakePrompts prompts;
    TfrmMain window{devices, prompts};
    QString StatusMessage() { return window.statusBar()->currentMessage(); }
};

TEST_F(HandOverWindow, ARaiseShowsTheWindowAndALinkIsOffered) {
    window.showMinimized();
    window.FollowHandOver({});
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(prompts.shown.isEmpty()) << "a plain second start only raises";

    // The offer names server and player; No leaves everything as it was.
    prompts.confirmAnswer = false;
    window.FollowHandOver({"ann", "voice.example.org:9000", ""});
    ASSERT_EQ(prompts.shown.size(), 1);
    EXPECT_EQ(prompts.shown[0], QString::fromUtf8("confirm: Connect to \u2068voice.example.org:9000"
                                                  "\u2069 as \u2068ann\u2069?"));
    EXPECT_FALSE(window.Controller().HasSession());

    // Without a name the connect dialog asks.
    prompts.shown.clear();
    window.FollowHandOver({"", "voice.example.org", ""});
    EXPECT_EQ(prompts.shown, QStringList{"connect dialog"});
}

TEST_F(HandOverWindow, ASessionIsNotLeftForALink) {
    window.show();
    window.Item("mniConnectLoopBack")->trigger();
    ASSERT_TRUE(window.Controller().HasSession());
    window.FollowHandOver({"ann", "voice.example.org", ""});
    EXPECT_TRUE(prompts.shown.isEmpty());
    EXPECT_EQ(StatusMessage(), "Not connecting to voice.example.org: disconnect first.");
    EXPECT_TRUE(window.Controller().HasSession());
}

}  // namespace
}  // namespace orvane::ui
