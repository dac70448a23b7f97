// The listener's volume per player between the remembered volumes and a session, without a
// window.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeClient.h"
#include "ui/PlayerVolumePolicy.h"

using namespace orvane;
using namespace orvane::ui;
using orvane::testing::TFakeClient;
using orvane::testing::TTrace;

namespace {

// The user "me" (1), "Ann" (5) and "Bob" (6), all in the lobby; volumes remembered on "srv".
struct PlayerVolumePolicy : ::testing::Test {
    TTrace trace;
    TFakeClient session{trace};
    TPlayerVolumes remembered;
    std::vector<std::string> applied;
    TPlayerVolumePolicy policy{remembered, [this](PlayerId p, const TPlayerVolume& v) {
                                   applied.push_back(std::to_string(p) + ":" +
                                                     std::to_string(v.Percent) +
                                                     (v.Muted ? " muted" : ""));
                               }};
    void SetUp() override {
        session.DoAddRoom(1, "Lobby");
        session.DoAddPlayer(1, 1, "me");
        session.DoAddPlayer(5, 1, "Ann");
        session.DoAddPlayer(6, 1, "Bob");
        session.OwnPlayerId = 1;
        policy.SetServer("srv");
    }
};

}  // namespace

TEST_F(PlayerVolumePolicy, PlayersGetWhatWasRememberedForTheirNameOnThisServer) {
    remembered.Set("srv", "ANN", {40, false});  // names match without regard to case
    remembered.Set("other", "Bob", {150, true});
    policy.RestoreAll(session);
    EXPECT_EQ(applied, (std::vector<std::string>{"5:40", "6:100"})) << "never the user";
}

TEST_F(PlayerVolumePolicy, TheUsersChoicesAreRememberedAndApplied) {
    ASSERT_TRUE(policy.Settable(session, 5));
    EXPECT_FALSE(policy.Settable(session, 9)) << "not listed";
    EXPECT_FALSE(policy.Settable(session, 0));

    EXPECT_EQ(policy.ToggleMuted(session, 5), std::optional<bool>(true));
    session.SetPlayerMuted(5, true);  // as the apply function does through the controller
    policy.SetPercent(&session, 5, "Ann", 70);
    EXPECT_EQ(policy.ToggleMuted(session, 5), std::optional<bool>(false));
    EXPECT_EQ(policy.ToggleMuted(session, 9), std::nullopt);
    EXPECT_EQ(applied, (std::vector<std::string>{"5:100 muted", "5:70 muted", "5:70"}));
    EXPECT_EQ(remembered.Find("srv", "Ann"), (TPlayerVolume{70, false}));
}

// A dialog outlived by its player: the choice is still remembered under the name, but applied
// to nobody else who has the id by now, nor to a session that has gone.
TEST_F(PlayerVolumePolicy, APreviewReachesOnlyThePlayerItWasMeantFor) {
    session.DoDeletePlayer(5);
    session.DoAddPlayer(5, 1, "Cid");
    policy.Preview(&session, 5, "Ann", 30);
    policy.SetPercent(&session, 5, "Ann", 30);
    policy.SetPercent(nullptr, 5, "Ann", 35);
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(remembered.Find("srv", "Ann").Percent, 35);
    policy.Preview(&session, 5, "Cid", 120);
    EXPECT_EQ(applied, std::vector<std::string>{"5:120"});
}
