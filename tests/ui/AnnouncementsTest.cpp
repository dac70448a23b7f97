#include <gtest/gtest.h>

#include "ui/Announcements.h"

using namespace orvane::ui;
using orvane::util::TIniFile;

TEST(Announcements, SaysEachEventInWordsUnlessSwitchedOff) {
    TAnnouncements a;
    EXPECT_EQ(a.Connected("Home", "Lobby"), "Connected to Home, room Lobby");
    EXPECT_EQ(a.Reconnected("Home", ""), "Reconnected to Home");
    EXPECT_EQ(a.ConnectionLost("The server is not answering"), "The server is not answering");
    EXPECT_EQ(a.ConnectionLost(""), "Connection lost");
    EXPECT_EQ(a.RoomChanged("Back"), "You are now in room Back");
    EXPECT_EQ(a.PlayerJoined("Alice"), "Alice joined your room");
    EXPECT_EQ(a.PlayerLeft("Alice"), "Alice left your room");
    EXPECT_EQ(a.MicrophoneMuted(true), "Microphone muted");
    EXPECT_EQ(a.SpeakerMuted(false), "Speaker on");
    EXPECT_EQ(TAnnouncements::Talking({}), "Nobody is talking");
    EXPECT_EQ(TAnnouncements::Talking({"Alice", "Bob"}), "Talking: Alice, Bob");

    // One switch silences its own event and nothing else.
    a.SetEnabled(TAnnounceEvent::PlayerJoined, false);
    EXPECT_EQ(a.PlayerJoined("Alice"), std::nullopt);
    EXPECT_EQ(a.PlayerLeft("Alice"), "Alice left your room");
    EXPECT_EQ(AnnounceEvents(TEventOutput::Speech).size(), 9u) << "the push key is a sound only";
}

TEST(Announcements, SwitchesAreStoredOnceOneIsOff) {
    TAnnouncements a;
    TIniFile ini;
    a.Save(ini);
    EXPECT_FALSE(ini.SectionExists(AnnouncementsSection)) << "all on: nothing written";

    ini = TIniFile::Parse("[Announcements]\r\nLost=0\r\nPlayerLeft=junk\r\n");
    a.Load(ini);
    EXPECT_FALSE(a.Enabled(TAnnounceEvent::ConnectionLost));
    EXPECT_TRUE(a.Enabled(TAnnounceEvent::Connected)) << "a missing key is on";
    a.SetEnabled(TAnnounceEvent::ConnectionLost, true);
    a.SetEnabled(TAnnounceEvent::SpeakerMuted, false);
    TIniFile saved;
    a.Save(saved);
    EXPECT_EQ(saved.ReadString("Announcements", "Lost", ""), "1");
    EXPECT_EQ(saved.ReadString("Announcements", "SpeakerMuted", ""), "0");
    TAnnouncements back;
    back.Load(saved);
    for (const TAnnounceEventInfo& e : AnnounceEvents(TEventOutput::Speech))
        EXPECT_EQ(back.Enabled(e.Event), e.Event != TAnnounceEvent::SpeakerMuted) << e.Key;
}
