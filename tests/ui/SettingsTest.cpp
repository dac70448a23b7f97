#include <gtest/gtest.h>

#include <filesystem>

#include "ui/Settings.h"
#include "ui/TempDir.h"

namespace orvane::ui {
namespace {

using test::TTempDir;
using test::WriteAll;

TEST(Settings, DefaultsWithoutFile) {
    const TSoundSettings s = LoadSettings(TIniFile());
    EXPECT_EQ(s.MicVol, 10);
    EXPECT_EQ(s.SpeakerVol, 10);
    EXPECT_EQ(s.ActivationLevel, 15);
    EXPECT_EQ(s.TalkKey, 123);
    EXPECT_FALSE(s.MicMute || s.SpeakerMute || s.PushToTalk || s.MicBoost || s.VoiceNorm);
    EXPECT_FALSE(s.DirectSoundOutput);
}

TEST(Settings, StoredValuesAreClampedOrDefaulted) {
    const TSoundSettings s = LoadSettings(TIniFile::Parse(
        "[soundsettings]\r\nnMicVol=35\r\nnSpeakerVol=-4\r\nActivationLevel=x\r\n"
        "TalkKey=65541\r\nMicMute=2\r\nSpeakerMute=0\r\nPushToTalk=1\r\nMicBoost=on\r\n"
        "VoiceNorm=-1\r\nnDirectSoundOutput=1\r\n"));
    EXPECT_EQ(s.MicVol, 20);
    EXPECT_EQ(s.SpeakerVol, 0);
    EXPECT_EQ(s.ActivationLevel, 15);
    EXPECT_EQ(s.TalkKey, 5);  // low 16 bits
    EXPECT_TRUE(s.MicMute);
    EXPECT_FALSE(s.SpeakerMute);
    EXPECT_TRUE(s.PushToTalk);
    EXPECT_FALSE(s.MicBoost);  // not a number: the default
    EXPECT_TRUE(s.VoiceNorm);
    EXPECT_TRUE(s.DirectSoundOutput);

    EXPECT_EQ(LoadSettings(TIniFile::Parse("[SoundSettings]\nTalkKey=256\n")).TalkKey, 256);
    EXPECT_EQ(LoadSettings(TIniFile::Parse("[SoundSettings]\nTalkKey=-1\n")).TalkKey, 65535);
}

TEST(Settings, SaveWritesAllKeysInOrder) {
    TIniFile ini;
    TSoundSettings s;
    s.MicVol = 3;
    s.PushToTalk = true;
    s.TalkKey = 65;
    SaveSettings(ini, s);
    EXPECT_EQ(ini.Text(),
              "[SoundSettings]\nnMicVol=3\nnDirectSoundOutput=0\nMicMute=0\nnSpeakerVol=10\n"
              "SpeakerMute=0\nActivationLevel=15\nPushToTalk=1\nTalkKey=65\nMicBoost=0\n"
              "VoiceNorm=0\n");
    EXPECT_EQ(LoadSettings(ini), s);
}

TEST(Settings, HistoryStopsAtFirstGapAndSavesTenKeys) {
    const TIniFile gap =
        TIniFile::Parse("[NameHistory]\nH[0]=Alice\nH[1]=\nH[2]=Carol\n[ServerHistory]\n");
    EXPECT_EQ(LoadHistory(gap, NameHistorySection), std::vector<std::string>{"Alice"});
    EXPECT_TRUE(LoadHistory(gap, ServerHistorySection).empty());

    TIniFile ini;
    SaveHistory(ini, ServerHistorySection, {"a.example", "[::1]:9000"});
    EXPECT_EQ(ini.Text(),
              "[ServerHistory]\nH[0]=a.example\nH[1]=[::1]:9000\nH[2]=\nH[3]=\nH[4]=\nH[5]=\n"
              "H[6]=\nH[7]=\nH[8]=\nH[9]=\n");
    SaveHistory(ini, ServerHistorySection, {"b"});
    EXPECT_EQ(LoadHistory(ini, ServerHistorySection), std::vector<std::string>{"b"});

    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back("n" + std::to_string(i));
    SaveHistory(ini, NameHistorySection, twelve);
    EXPECT_EQ(LoadHistory(ini, NameHistorySection).size(), 10u);
}

TEST(Settings, AddHistory) {
    using L = std::vector<std::string>;
    const struct {
        L Before;
        std::string Text;
        L After;
    } cases[] = {
        {{}, "Alice", {"Alice"}},
        {{"bob", "alice"}, "ALICE", {"ALICE", "bob"}},  // new spelling replaces, at the top
        {{"a", "b", "c"}, "c", {"c", "a", "b"}},        // older entry moves up, same length
        {{"a", "b"}, "", {"a", "b"}},                   // empty: never added
        {{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
         "new",
         {"new", "0", "1", "2", "3", "4", "5", "6", "7", "8"}},
        {{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
         "9",
         {"9", "0", "1", "2", "3", "4", "5", "6", "7", "8"}},
        {{"\xC3\xA9ric"}, "\xC3\x89RIC", {"\xC3\x89RIC", "\xC3\xA9ric"}},  // ASCII letters only
    };
    for (const auto& c : cases) {
        L list = c.Before;
        AddHistory(list, c.Text);
        EXPECT_EQ(list, c.After) << c.Text;
    }
}

TEST(Settings, Location) {
    TTempDir dir;
    const std::string config = dir.File("config");
    // A writable executable folder, or one that already holds the file: beside the program.
    EXPECT_EQ(SettingsPathFor(dir.Path(), config), dir.File("Settings.ini"));
    // Otherwise the user's configuration folder.
    EXPECT_EQ(SettingsPathFor(dir.File("missing"), config), config + "/orvane/Settings.ini");
    if (::geteuid() != 0) {
        const std::string ro = dir.File("ro");
        std::filesystem::create_directory(ro);
        WriteAll(ro + "/Settings.ini", "");
        std::filesystem::permissions(
            ro, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_EQ(SettingsPathFor(ro, config), ro + "/Settings.ini");
    }
    // The build tree's program folder is writable.
    EXPECT_EQ(
        SettingsPath(),
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/Settings.ini");
}

}  // namespace
}  // namespace orvane::ui
