#include <gtest/gtest.h>

#include "ui/AudioPreferences.h"
#include "ui/Settings.h"

namespace orvane::ui {
namespace {

// A file as a user might have it: the specified sections, one of another program, a comment.
const char* const Existing =
    "; kept as it is\r\n"
    "[SoundSettings]\r\n"
    "nMicVol=7\r\n"
    "VoiceNorm=1\r\n"
    "[Other]\r\n"
    "Foreign=yes\r\n"
    "[NameHistory]\r\n"
    "H[0]=Ann\r\n";

TEST(AudioPreferences, NewSectionsRoundTripAndLeaveTheRestAlone) {
    TIniFile ini = TIniFile::Parse(Existing);
    EXPECT_EQ(LoadDeviceChoice(ini), TDeviceChoice{});
    EXPECT_FALSE(LoadProcessing(ini).Denoise);
    EXPECT_FALSE(LoadProcessing(ini).EchoCancel);

    const TDeviceChoice devices{"USB Headset Mono", "Speakers = Front"};
    SaveDeviceChoice(ini, devices);
    SaveProcessing(ini, {true, true});
    TPlayerVolumes volumes;
    volumes.Set("example.org:8765", "Ann", {150, false});
    volumes.Set("example.org:8765", "Bob", {40, true});
    volumes.Save(ini);

    // Everything that was there before is still there, unchanged and in its place.
    const std::string text = ini.Text();
    EXPECT_EQ(text.substr(0, std::string(Existing).size()), Existing);
    const TIniFile again = TIniFile::Parse(text);
    EXPECT_EQ(LoadSettings(again), LoadSettings(TIniFile::Parse(Existing)));
    EXPECT_EQ(again.ReadString("Other", "Foreign", ""), "yes");
    EXPECT_EQ(LoadHistory(again, NameHistorySection), std::vector<std::string>{"Ann"});

    EXPECT_EQ(LoadDeviceChoice(again), devices);
    EXPECT_TRUE(LoadProcessing(again).Denoise);
    EXPECT_TRUE(LoadProcessing(again).EchoCancel);
    TPlayerVolumes loaded;
    loaded.Load(again);
    EXPECT_EQ(loaded.Find("example.org:8765", "Ann"), (TPlayerVolume{150, false}));
    EXPECT_EQ(loaded.Find("EXAMPLE.org:8765", "bob"), (TPlayerVolume{40, true}));
    EXPECT_EQ(loaded.Find("other.org:8765", "Ann"), TPlayerVolume{});
    EXPECT_EQ(again.ReadString(PlayerVolumeSection, "Ann@example.org:8765", ""), "150,0");

    // Saving again gives the same file.
    SaveDeviceChoice(ini, LoadDeviceChoice(again));
    SaveProcessing(ini, LoadProcessing(again));
    loaded.Save(ini);
    EXPECT_EQ(ini.Text(), text);
}

TEST(AudioPreferences, AwkwardNamesCannotBreakTheFile) {
    const std::string names[] = {"a=b",  "[Lobby]",       "; comment", " padded ", "x@y",
                                 "100%", "\r\nH[0]=evil", "Zoë",       "",         "#hash"};
    TPlayerVolumes v;
    int percent = 1;
    for (const auto& n : names) v.Set("[::1]:8765", n, {percent++, false});
    TIniFile ini = TIniFile::Parse(Existing);
    v.Save(ini);
    const TIniFile again = TIniFile::Parse(ini.Text());
    EXPECT_EQ(again.Sections(),
              (std::vector<std::string>{"SoundSettings", "Other", "NameHistory", "PlayerVolume"}));
    EXPECT_EQ(again.ReadString("Other", "Foreign", ""), "yes");
    TPlayerVolumes loaded;
    loaded.Load(again);
    percent = 1;
    for (const auto& n : names) EXPECT_EQ(loaded.Find("[::1]:8765", n).Percent, percent++) << n;
}

TEST(AudioPreferences, VolumesAreClippedForgottenAtDefaultAndBounded) {
    TPlayerVolumes v;
    v.Set("s", "loud", {900, false});
    EXPECT_EQ(v.Find("s", "loud").Percent, 200);
    v.Set("s", "neg", {-4, false});
    EXPECT_EQ(v.Find("s", "neg").Percent, 0);
    v.Set("s", "loud", {100, false});  // back at the default: forgotten
    EXPECT_EQ(v.Size(), 1u);
    v.Set("s", "mutedOnly", {100, true});
    EXPECT_EQ(v.Size(), 2u);

    // Past the limit the entry changed longest ago goes; changing one makes it the newest.
    TPlayerVolumes many;
    for (std::size_t i = 0; i < TPlayerVolumes::MaxEntries; ++i)
        many.Set("s", "p" + std::to_string(i), {50, false});
    many.Set("s", "p0", {60, false});
    many.Set("s", "new", {70, false});
    EXPECT_EQ(many.Size(), TPlayerVolumes::MaxEntries);
    EXPECT_EQ(many.Find("s", "p0").Percent, 60);
    EXPECT_EQ(many.Find("s", "p1"), TPlayerVolume{});
    EXPECT_EQ(many.Find("s", "new").Percent, 70);

    // Entries that cannot be read are skipped; an empty list removes the section.
    TIniFile ini = TIniFile::Parse(
        "[PlayerVolume]\nA@s=50\nB@s=lots\nC@s=80,2\nnoserver=30\nD@s=250,1\nE@s=-3,0\n");
    TPlayerVolumes loaded;
    loaded.Load(ini);
    EXPECT_EQ(loaded.Size(), 3u);
    EXPECT_EQ(loaded.Find("s", "A"), (TPlayerVolume{50, false}));
    EXPECT_EQ(loaded.Find("s", "D"), (TPlayerVolume{200, true}));
    EXPECT_EQ(loaded.Find("s", "E"), (TPlayerVolume{0, false}));
    TPlayerVolumes().Save(ini);
    EXPECT_FALSE(ini.SectionExists(PlayerVolumeSection));
}

TEST(AudioPreferences, ServerTextsOfOneServerShareTheirVolumes) {
    EXPECT_EQ(PlayerVolumeServer("Example.ORG"), "example.org:8765");
    EXPECT_EQ(PlayerVolumeServer("example.org:8765"), "example.org:8765");
    EXPECT_EQ(PlayerVolumeServer("example.org:9000"), "example.org:9000");
    EXPECT_EQ(PlayerVolumeServer("[::1]:8765"), "[::1]:8765");
    EXPECT_EQ(PlayerVolumeServer("::1"), "[::1]:8765");
    EXPECT_EQ(PlayerVolumeServer("host:notaport"), "host:notaport");
}

}  // namespace
}  // namespace orvane::ui
