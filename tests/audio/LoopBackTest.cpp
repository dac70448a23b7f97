/*
 * Tests a loopback session that answers every client request itself. Connecting builds a lobby and
 * the user. Rooms are numbered one to four and their numbers are reused. Moves and admin requests
 * are answered at once, and the end of a session is reported on kick, disconnect or destruction.
 * The echo tests pass captured frames to SendVoice and read GetPlayback, expecting each frame back
 * three frames later after a codec round trip, scaled by player gain and then output gain. A
 * recording subclass turns each event into a string in a shared log that the fixtures compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Speech.h"
#include "audio/CelpCodec.h"
#include "audio/LoopBackClient.h"

namespace orvane {
namespace {

// A loopback that records every event it raises (actions as numbers: joined/created 0,
// left/deleted 1).
class TRecordedLoopBack : public TLoopBackClient {
  public:
    // Without a codec argument the session gets DefaultVoiceCodecs; a test passes a factory that
    // never makes a codec to make Connect fail.
    explicit TRecordedLoopBack(std::vector<std::string>* log,
                               TVoiceCodecs codecs = DefaultVoiceCodecs())
        : TLoopBackClient("Test player", std::move(codecs)) {
        // Every handler appends through the raw log pointer, so the vector must outlive the
        // session: its destructor can still raise a status event.
        auto add = [log](std::string s) { log->push_back(std::move(s)); };
        OnPlayer = [add](TPlayerAction a, PlayerId p, RoomId r, const std::string& n) {
            // Gives "player <action> <player> <room> <name>"; player 1 leaving room 1 with an
            // empty name logs "player 1 1 1 " with a trailing space.
            add("player " + std::to_string(static_cast<int>(a)) + " " + std::to_string(p) + " " +
                std::to_string(r) + " " + n);
        };
        OnRoom = [add](TRoomAction a, RoomId r, const std::string& n) {
            add("room " + std::to_string(static_cast<int>(a)) + " " + std::to_string(r) + " " + n);
        };
        OnError = [add](int c, const std::string& t) {
            add("error " + std::to_string(c) + " " + t);
        };
        OnStatus = [add](int s, const std::string& t) {
            add("status " + std::to_string(s) + " " + t);
        };
        OnPlayerRoomChange = [add](PlayerId p, RoomId o, RoomId n) {
            add("move " + std::to_string(p) + " " + std::to_string(o) + " " + std::to_string(n));
        };
        OnAdmin = [add](TClient&) { add("admin"); };
        OnPasswordChanged = [add](TClient&) { add("password"); };
        OnRoomsSaved = [add](TClient&) { add("saved"); };
        OnEnded = [add](TClient&) { add("ended"); };
    }
};

struct LoopBack : ::testing::Test {
    std::vector<std::string> log;
    // Declared after log, so the session is destroyed first and its last events land in a vector
    // that still exists.
    std::unique_ptr<TRecordedLoopBack> session = std::make_unique<TRecordedLoopBack>(&log);

    // The events raised since the last call.
    std::vector<std::string> Events() { return std::exchange(log, {}); }
    // Ids come in the session's own order, which is not sorted: a reused number goes to the end,
    // as in {1, 2, 4, 3}.
    std::vector<RoomId> RoomIds() {
        std::vector<RoomId> ids;
        for (int i = 0; i < session->RoomCount(); ++i) ids.push_back(session->RoomIdAt(i));
        return ids;
    }
};

TEST_F(LoopBack, ConnectBuildsTheLobbyAndTheUserWithoutListEvents) {
    EXPECT_EQ(session->SampleRate, 8000);
    EXPECT_EQ(session->BitsPerSample, 16);
    // 1920 samples of 16 bits, which is 240 ms at 8000 Hz.
    EXPECT_EQ(session->FrameBytes, 3840);
    session->Connect();
    EXPECT_EQ(Events(), std::vector<std::string>{"status 3 Connected to loopback"});
    EXPECT_TRUE(session->Connected);
    EXPECT_EQ(session->ServerName, "Local Loopback Test Server");
    EXPECT_EQ(session->OwnPlayerId, 1);
    EXPECT_EQ(session->OwnRoomId, 1);
    ASSERT_EQ(session->RoomCount(), 1);
    EXPECT_EQ(session->RoomName(0), "Lobby");
    EXPECT_EQ(session->RoomIdAt(0), 1);
    ASSERT_EQ(session->PlayerCount(), 1);
    EXPECT_EQ(session->PlayerName(0), "Test player");
    EXPECT_EQ(session->PlayerKey(0), TPlayerKey(1, 1));

    // A second Connect only reports error -1000; the lists stay as they were.
    session->Connect();
    EXPECT_EQ(Events(), std::vector<std::string>{"error -1000 Already connected"});
    EXPECT_EQ(session->RoomCount(), 1);
    EXPECT_EQ(session->PlayerCount(), 1);
}

TEST_F(LoopBack, ConnectWithoutACodecFailsAndStaysUnconnected) {
    std::vector<std::string> log2;
    auto s = std::make_unique<TRecordedLoopBack>(
        &log2, [](std::uint16_t, TCodeDirection) { return nullptr; });
    EXPECT_THROW(s->Connect(), EACMConvertor);
    EXPECT_FALSE(s->Connected);
    EXPECT_EQ(s->RoomCount(), 0);
    EXPECT_EQ(s->PlayerCount(), 0);
    EXPECT_TRUE(log2.empty());
    s.reset();
    EXPECT_TRUE(log2.empty());  // never connected: no disconnect report
}

TEST_F(LoopBack, RoomsAreNumberedOneToFourAndReused) {
    session->Connect();
    Events();
    // The lobby holds 1, so A, B and C take 2, 3 and 4, and D is refused with -110: four rooms at
    // most.
    session->CreateRoom("A");
    session->CreateRoom("B");
    session->CreateRoom("C");
    session->CreateRoom("D");
    EXPECT_EQ(Events(), (std::vector<std::string>{"room 0 2 A", "room 0 3 B", "room 0 4 C",
                                                  "error -110 No more rooms can be created"}));
    // The second delete of room 3 fails with -120, and E then takes the freed number 3.
    session->DeleteRoom(3);
    session->DeleteRoom(3);
    session->CreateRoom("E");
    EXPECT_EQ(Events(), (std::vector<std::string>{"room 1 3 B", "error -120 Room does not exist",
                                                  "room 0 3 E"}));
    EXPECT_EQ(RoomIds(), (std::vector<RoomId>{1, 2, 4, 3}));

    // The lobby is not special: it goes while other rooms remain, and its number comes back.
    session->DeleteRoom(1);
    session->DeleteRoom(2);
    session->DeleteRoom(4);
    // Room 3 is now the only room left, and deleting it is refused with -122 although its number
    // is not 1.
    session->DeleteRoom(3);
    EXPECT_EQ(Events(), (std::vector<std::string>{"room 1 1 Lobby", "room 1 2 A", "room 1 4 C",
                                                  "error -122 Default room can't be deleted"}));
    EXPECT_EQ(RoomIds(), std::vector<RoomId>{3});
    // F gets 1, the lowest free number.
    session->CreateRoom("F");
    EXPECT_EQ(Events(), std::vector<std::string>{"room 0 1 F"});
    EXPECT_EQ(session->PlayerRoom(0), 1);  // the user's entry was never touched
}

TEST_F(LoopBack, ChangeRoomMovesTheUserOrReportsAMissingRoom) {
    session->Connect();
    session->CreateRoom("Side");
    Events();
    // A move to the current room raises nothing; rooms 7 and 0 report -50, and room 2 raises a
    // move of player 1 from room 1 to 2.
    session->ChangeRoom(1);  // already there
    session->ChangeRoom(7);
    session->ChangeRoom(0);
    session->ChangeRoom(2);
    EXPECT_EQ(Events(), (std::vector<std::string>{"error -50 Room does not exist",
                                                  "error -50 Room does not exist", "move 1 1 2"}));
    EXPECT_EQ(session->OwnRoomId, 2);
    EXPECT_EQ(session->PlayerRoom(0), 2);
}

TEST_F(LoopBack, AdministrationIsAnsweredAtOnce) {
    session->Connect();
    Events();
    // Any password grants admin. Both password changes raise "password". Stats, saving rooms and
    // message processing raise nothing, and kicking the unknown player 2 reports -130.
    session->AdminLogin("anything at all");
    EXPECT_TRUE(session->IsAdmin);
    session->ChangePassword("x");
    session->ChangeAdminPassword("y");
    session->RequestPlayerStats(1);
    session->SaveServerRooms();
    session->ProcessMessages();
    session->KickPlayer(2);
    EXPECT_EQ(Events(), (std::vector<std::string>{"admin", "password", "password",
                                                  "error -130 Player does not exist"}));
}

TEST_F(LoopBack, KickingTheUserEndsTheSessionLikeDisconnect) {
    // Kicking the user and disconnecting must raise the same three events: the user leaves, status
    // 5, then ended.
    for (bool kick : {true, false}) {
        std::vector<std::string> log2;
        auto s = std::make_unique<TRecordedLoopBack>(&log2);
        s->Connect();
        // Drops the connect status so that only the ending is compared.
        log2.clear();
        if (kick)
            s->KickPlayer(1);
        else
            s->Disconnect();
        // The session is over but still the owner's to free.
        EXPECT_FALSE(s->Connected) << "kick " << kick;
        EXPECT_EQ(log2, (std::vector<std::string>{"player 1 1 1 ", "status 5 Client Disconnected",
                                                  "ended"}))
            << kick;
        s.reset();
        EXPECT_EQ(log2.size(), 3u) << "nothing more when freed";
    }
}

TEST_F(LoopBack, DestroyingAConnectedSessionReportsTheEndOnce) {
    session->Connect();
    Events();
    // A connected session destroyed by its owner raises only the status, with no player-left or
    // ended event.
    session.reset();
    // No end to report to an owner that is freeing it.
    EXPECT_EQ(Events(), std::vector<std::string>{"status 5 Client Disconnected"});
}

// --- The echo queue ---

struct LoopBackEcho : LoopBack {
    std::vector<std::int16_t> speech = test::LoadSpeech();
    // Frame k starts at sample (k + 1) * 1920, so frame 0 starts at sample 1920.
    const std::int16_t* Frame(int k) { return &speech[static_cast<std::size_t>(k + 1) * 1920]; }
    // Frame k as the capture pipeline hands it over, sent or not.
    TCapturedFrame Captured(int k, bool sent = true) { return {Frame(k), 1920, 0, sent}; }

    // What frame k sounds like after the codec, coded by a codec pair of its own.
    std::vector<std::int16_t> Echo(int k) {
        // One fresh encoder and one fresh decoder per call; the playback must equal this result
        // sample for sample.
        std::uint8_t coded[TVoiceCodec::CodedBytes];
        std::vector<std::int16_t> pcm(TVoiceCodec::FrameSamples);
        MakeCelpCodec(TCodeDirection::Encode)
            ->Code(reinterpret_cast<const std::uint8_t*>(Frame(k)), coded);
        MakeCelpCodec(TCodeDirection::Decode)
            ->Code(coded, reinterpret_cast<std::uint8_t*>(pcm.data()));
        return pcm;
    }

    struct Played {
        std::vector<std::int16_t> samples;
        TPlayerSet talking;
    };
    Played Play() {
        // The buffer stays null and the byte count stays -1 unless GetPlayback writes them, so a
        // missing write fails the 3840 check.
        const std::int16_t* buffer = nullptr;
        int bytes = -1;
        TPlayerSet talking;
        // Player 77 is put in first: silent frames must come back with an empty set, so
        // GetPlayback has to replace the set, not add to it.
        talking.Include(77);
        session->GetPlayback(buffer, bytes, talking);
        EXPECT_EQ(bytes, 3840);
        // Copies 1920 samples from the session's buffer.
        return {{buffer, buffer + 1920}, talking};
    }
    static bool Silent(const Played& p) {
        return std::all_of(p.samples.begin(), p.samples.end(),
                           [](std::int16_t s) { return s == 0; });
    }
};

TEST_F(LoopBackEcho, TheUserHearsEachFrameThreeFramesLater) {
    session->Connect();
    std::vector<Played> played;
    // Frames 0 to 2 play as silence with nobody talking; frame k comes back at call k + 3 with
    // player 1 talking.
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(session->SendVoice(Captured(k))) << k;
        played.push_back(Play());
    }
    TPlayerSet user;
    user.Include(1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(Silent(played[k])) << k;
        EXPECT_TRUE(played[k].talking.Empty()) << k;
    }
    for (int k = 3; k < 6; ++k) {
        EXPECT_EQ(played[k].samples, Echo(k - 3)) << k;
        EXPECT_EQ(played[k].talking, user) << k;
    }
}

TEST_F(LoopBackEcho, AClosedGatePlaysSilenceInItsPlace) {
    session->Connect();
    // Frames 0-3 let through by the gate, 4 and 5 not.
    std::vector<Played> played;
    for (int k = 0; k < 9; ++k) {
        // SendVoice returns the sent flag: false for frames 4 and 5, which the gate held back.
        const bool sent = k < 4 || k > 5;
        EXPECT_EQ(session->SendVoice(Captured(k, sent)), sent) << k;
        played.push_back(Play());
    }
    // Frames 4 and 5 land in slots that held frames 0 and 1: they must be silent now.
    EXPECT_EQ(played[6].samples, Echo(3));
    for (int k : {7, 8}) {
        EXPECT_TRUE(Silent(played[k])) << k;
        EXPECT_TRUE(played[k].talking.Empty()) << k;
    }
}

TEST_F(LoopBackEcho, OutputGainScalesTheEcho) {
    session->Connect();
    session->OutputGain = 0.5;
    // Frame 0 is sent four times; three plays use up the delay, and the fourth is the echo halved
    // and rounded to nearest.
    for (int k = 0; k < 4; ++k) session->SendVoice(Captured(0));
    for (int k = 0; k < 3; ++k) Play();
    const auto echo = Echo(0);
    const auto got = Play().samples;
    for (std::size_t i = 0; i < echo.size(); ++i)
        ASSERT_EQ(got[i], static_cast<std::int16_t>(std::nearbyint(echo[i] * 0.5f))) << i;
}

TEST_F(LoopBackEcho, PlayerGainScalesTheOwnEchoBeforeTheOutputGain) {
    session->Connect();
    session->OutputGain = 0.5;
    // Gain 1.5 comes first, rounded and clamped: an echo sample of 30000 gives 45000, clamped to
    // 32767, then times 0.5 is 16383.5, which rounds to 16384.
    session->SetPlayerGain(1, 1.5);
    session->SendVoice(Captured(0));
    // Both plays come after the mute, yet the first echo is heard. So the mute applies to frames
    // sent after it, not to frames already queued.
    session->SetPlayerMuted(1, true);
    session->SendVoice(Captured(0));
    for (int k = 0; k < 3; ++k) Play();
    const auto echo = Echo(0);
    const auto got = Play().samples;
    for (std::size_t i = 0; i < echo.size(); ++i) {
        const double voice = std::clamp(std::nearbyint(echo[i] * 1.5), -32768.0, 32767.0);
        ASSERT_EQ(got[i], static_cast<std::int16_t>(std::nearbyint(voice * 0.5))) << i;
    }
    const auto muted = Play();
    EXPECT_TRUE(Silent(muted));
    EXPECT_TRUE(muted.talking.Contains(1));  // still talking, only not heard here
}

TEST_F(LoopBackEcho, PlaybackBeforeAnyVoiceIsFullSilentFrames) {
    // Before Connect, playback still gives full 3840-byte frames of silence with nobody talking.
    for (int k = 0; k < 5; ++k) {
        const auto p = Play();
        EXPECT_TRUE(Silent(p)) << k;
        EXPECT_TRUE(p.talking.Empty()) << k;
    }
    // Voice before Connect made the codecs is refused rather than coded through a null codec.
    try {
        // The session must throw EOrvaneError here; if the call returns, ADD_FAILURE records it.
        session->SendVoice(Captured(0));
        ADD_FAILURE() << "voice taken before Connect";
    } catch (const EOrvaneError& e) {
        EXPECT_STREQ(e.what(), "SendVoice called before the loopback session was connected");
    }
}

}  // namespace
}  // namespace orvane
