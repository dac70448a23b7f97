#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/TempDir.h"
#include "ui/Settings.h"

namespace orvane::ui {
namespace {

using orvane::test::TTempDir;
using orvane::test::WriteAll;

TEST(Settings, ConnectionSectionReadsReconnectOnByDefaultAndRoundTrips) {
    const struct {
        const char* text;
        bool reconnect;
    } cases[] = {
        {"", true},
        {"[Connection]\n", true},
        {"[Connection]\nReconnect=0\n", false},
        {"[connection]\nreconnect=1\n", true},
        {"[Connection]\nReconnect=off\n", true},  // not a number: the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LoadConnectionSettings(TIniFile::Parse(c.text)).Reconnect, c.reconnect);
    }
    for (bool on : {false, true}) {
        TIniFile ini = TIniFile::Parse("[SoundSettings]\nnMicVol=3\n");
        SaveConnectionSettings(ini, {on});
        const TIniFile back = TIniFile::Parse(ini.Text());
        EXPECT_EQ(LoadConnectionSettings(back), TConnectionSettings{on});
        EXPECT_EQ(LoadSettings(back).MicVol, 3);  // the sound settings are left as they were
    }
}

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
    // A writable executable folder: beside the program.
    EXPECT_EQ(SettingsPathFor(dir.Path(), config), dir.File("Settings.ini"));
    // Otherwise the user's configuration folder.
    EXPECT_EQ(SettingsPathFor(dir.File("missing"), config), config + "/orvane/Settings.ini");
    // The build tree's program folder is writable.
    EXPECT_EQ(
        SettingsPath(),
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/Settings.ini");
}

// Runs body in a child process, as user nobody when this is root (who may write anywhere), and
// gives its exit status; 100 when it could not become nobody.
int AsUser(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A read-only program folder never takes a save, even of a Settings.ini there: the settings go
// to the user's folder, which starts as a copy of that file, and the user is told.
TEST(Settings, ReadOnlyProgramFolderSavesInTheUsersFolder) {
    TTempDir dir;
    ::chmod(dir.Path().c_str(), 0777);
    const std::string program = dir.File("program"), config = dir.File("config");
    std::filesystem::create_directory(program);
    const std::string portable = "[SoundSettings]\nnMicVol=3\n[Other]\nkey=kept\n";
    WriteAll(program + "/Settings.ini", portable);
    ::chmod((program + "/Settings.ini").c_str(), 0444);
    ::chmod(program.c_str(), 0555);
    // A program folder whose Settings.ini links to a file in a writable folder keeps it.
    const std::string linked = dir.File("linked"), shared = dir.File("shared");
    std::filesystem::create_directory(linked);
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    WriteAll(shared + "/Settings.ini", portable);
    std::filesystem::create_symlink(shared + "/Settings.ini", linked + "/Settings.ini");
    ::chmod(linked.c_str(), 0555);
    const std::string own = config + "/orvane/Settings.ini";
    const std::string told = "The program's folder " + program +
                             " cannot be written, so the settings are saved in " + own;
    const int status = AsUser([&] {
        const TSettingsFile first = OpenSettingsFile(program, config);
        if (first.Path != own) return 1;
        if (first.Notice != told + ", starting from a copy of " + program + "/Settings.ini")
            return 2;
        if (first.Settings.ReadInteger("SoundSettings", "nMicVol", 0) != 3) return 3;
        if (orvane::test::ReadAll(own) != portable) return 4;
        TIniFile changed = first.Settings;
        changed.WriteInteger("SoundSettings", "nMicVol", 7);
        changed.Save(first.Path);
        const TSettingsFile second = OpenSettingsFile(program, config);
        if (second.Path != own || second.Notice != told) return 5;
        if (second.Settings.ReadInteger("SoundSettings", "nMicVol", 0) != 7) return 6;
        if (second.Settings.ReadString("Other", "key", "") != "kept") return 7;
        if (SettingsPathFor(linked, config) != linked + "/Settings.ini") return 8;
        return 0;
    });
    EXPECT_EQ(status, 0)
        << "1: path, 2: first notice, 3: not read, 4: no copy, 5: second "
           "notice, 6: not saved, 7: foreign key lost, 8: link not followed, 100: cannot be "
           "nobody";
    EXPECT_EQ(orvane::test::ReadAll(program + "/Settings.ini"), portable);
}

// A settings file that is refused (see LoadIniFile) leaves the program on its defaults, and
// nothing is saved over it for the rest of the run.
TEST(Settings, ARefusedFileStartsWithDefaultsAndIsNotSaved) {
    TTempDir dir;
    const std::string path = dir.File("Settings.ini");
    std::filesystem::create_directory(path);
    const TSettingsFile file = OpenSettingsFile(dir.Path(), dir.File("config"));
    EXPECT_EQ(file.Path, "");
    EXPECT_EQ(file.Notice, path +
                               ": it is not a regular file. Started with the default settings; "
                               "the settings of this session are not saved");
    EXPECT_EQ(LoadSettings(file.Settings), TSoundSettings{});
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // No other file was made in its place.
    EXPECT_FALSE(std::filesystem::exists(dir.File("config")));
}

}  // namespace
}  // namespace orvane::ui
