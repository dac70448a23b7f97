/*
 * Reads and writes the program's settings in an INI file and decides which file that is. The Load
 * functions read the sound, connection and shortcut sections and the H[i] history keys, falling
 * back to each struct's defaults, and the Save functions write the same keys back into a TIniFile.
 * AddHistory keeps a list most recent first, and LoadHistory and SaveHistory map that list onto
 * H[0], H[1] and so on. OpenSettingsFile gets its path from SettingsPathFor, may seed that file
 * from the copy beside the program, and reads it.
 */
#include "ui/Settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace orvane::ui {
namespace {

// The stored value and the default both pass through the clamp, so 35 gives 20 and -3 gives 0.
int Slider(const TIniFile& ini, const char* key, int defaultValue) {
    return std::clamp(ini.ReadInteger(SoundSection, key, defaultValue), 0, SliderMax);
}

// Uppercases ASCII letters only, without regard to locale, so any byte outside a..z, including
// each byte of a UTF-8 sequence, is compared exactly.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    // Because std::equal is given both ranges, strings of different lengths never match: "Server"
    // and "SERVER" match, "abc" and "abcd" do not.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Upper(x) == Upper(y); });
}

// For example, i = 3 gives "H[3]".
std::string HistoryKey(std::size_t i) { return "H[" + std::to_string(i) + "]"; }

std::string ExecutableDir() {
    std::error_code ec;
    // The link names the running binary. When it cannot be read, the result is empty, and
    // SettingsPathFor then skips the folder beside the program.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string ConfigHome() {
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An absolute XDG_CONFIG_HOME wins. Otherwise HOME=/home/u gives /home/u/.config.
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config";
    // With neither variable usable, SettingsPathFor falls back to the bare file name, which
    // resolves against the current working directory.
    return {};
}

}  // namespace

TSoundSettings LoadSettings(const TIniFile& ini) {
    // Holds the struct's own defaults, which each read below uses when its key is missing.
    const TSoundSettings d;
    TSoundSettings s;
    s.MicVol = Slider(ini, "nMicVol", d.MicVol);
    s.MicMute = ini.ReadBool(SoundSection, "MicMute", d.MicMute);
    s.DirectSoundOutput = ini.ReadBool(SoundSection, "nDirectSoundOutput", d.DirectSoundOutput);
    s.SpeakerVol = Slider(ini, "nSpeakerVol", d.SpeakerVol);
    s.SpeakerMute = ini.ReadBool(SoundSection, "SpeakerMute", d.SpeakerMute);
    s.ActivationLevel = Slider(ini, "ActivationLevel", d.ActivationLevel);
    s.PushToTalk = ini.ReadBool(SoundSection, "PushToTalk", d.PushToTalk);
    // This key is not clamped. The cast keeps the low 16 bits, so a stored 65659 reads as 123.
    s.TalkKey = static_cast<std::uint16_t>(ini.ReadInteger(SoundSection, "TalkKey", d.TalkKey));
    s.MicBoost = ini.ReadBool(SoundSection, "MicBoost", d.MicBoost);
    s.VoiceNorm = ini.ReadBool(SoundSection, "VoiceNorm", d.VoiceNorm);
    return s;
}

void SaveSettings(TIniFile& ini, const TSoundSettings& s) {
    ini.WriteInteger(SoundSection, "nMicVol", s.MicVol);
    ini.WriteBool(SoundSection, "nDirectSoundOutput", s.DirectSoundOutput);
    ini.WriteBool(SoundSection, "MicMute", s.MicMute);
    ini.WriteInteger(SoundSection, "nSpeakerVol", s.SpeakerVol);
    ini.WriteBool(SoundSection, "SpeakerMute", s.SpeakerMute);
    ini.WriteInteger(SoundSection, "ActivationLevel", s.ActivationLevel);
    ini.WriteBool(SoundSection, "PushToTalk", s.PushToTalk);
    ini.WriteInteger(SoundSection, "TalkKey", s.TalkKey);
    ini.WriteBool(SoundSection, "MicBoost", s.MicBoost);
    ini.WriteBool(SoundSection, "VoiceNorm", s.VoiceNorm);
}

std::vector<std::string> LoadHistory(const TIniFile& ini, const std::string& section) {
    std::vector<std::string> list;
    // Reads at most HistoryLength keys. An empty H[2] ends the list there, even when H[3] and
    // later keys hold text.
    for (std::size_t i = 0; i < HistoryLength; ++i) {
        std::string v = ini.ReadString(section, HistoryKey(i), "");
        if (v.empty()) break;
        list.push_back(std::move(v));
    }
    return list;
}

void SaveHistory(TIniFile& ini, const std::string& section, const std::vector<std::string>& list) {
    // Every slot is written, so slots beyond a shorter list are blanked and old entries do not
    // come back on the next load. List entries past HistoryLength are not written.
    for (std::size_t i = 0; i < HistoryLength; ++i)
        ini.WriteString(section, HistoryKey(i), i < list.size() ? list[i] : std::string());
}

void AddHistory(std::vector<std::string>& list, const std::string& text) {
    if (text.empty()) return;
    const auto same = std::find_if(list.begin(), list.end(), [&](const std::string& entry) {
        return SameIgnoringCase(entry, text);
    });
    // A case-insensitive match is removed before the insert, so the length stays the same: ["a",
    // "B"] plus "b" gives ["b", "a"].
    if (same != list.end()) {
        list.erase(same);
    } else if (list.size() >= HistoryLength) {
        // Drops the oldest entries so that the insert leaves exactly HistoryLength. Ten entries
        // become nine, then ten again; a list of twelve is cut to nine as well.
        list.resize(HistoryLength - 1);
    }
    list.insert(list.begin(), text);
}

std::string SettingsPathFor(const std::string& executableDir, const std::string& configHome) {
    // Each save replaces the file by a rename in its folder (the folder of the file a link
    // names, for a link), so a folder that cannot be written never takes a save, whatever the
    // file's own permissions.
    if (!executableDir.empty()) {
        const std::string beside = executableDir + "/" + SettingsFileName;
        std::string folder = executableDir;
        // realpath resolves links. When Settings.ini is a link, its target's folder is the one
        // tested. When the file does not exist yet, realpath fails and the executable's folder is
        // tested instead.
        if (char* real = ::realpath(beside.c_str(), nullptr)) {
            folder = std::filesystem::path(real).parent_path().string();
            std::free(real);
        }
        // access() tests write permission on the folder and not on the file, because a save
        // replaces the file inside that folder.
        if (::access(folder.c_str(), W_OK) == 0) return beside;
    }
    if (configHome.empty()) return SettingsFileName;
    // For example, /home/u/.config gives /home/u/.config/orvane/Settings.ini.
    return configHome + "/orvane/" + SettingsFileName;
}

namespace {
// The folder that may hold the settings beside the program; empty for an installed copy, which
// never keeps settings beside itself, not even when run by a user who may write to that system
// folder.
std::string ProgramSettingsDir() {
    std::string executableDir = ExecutableDir();
    // An exact string match empties the folder, which makes SettingsPathFor skip the check beside
    // the program.
    if (executableDir == ORVANE_INSTALLED_PROGRAM_DIR) executableDir.clear();
    return executableDir;
}
}  // namespace

std::string SettingsPath() { return SettingsPathFor(ProgramSettingsDir(), ConfigHome()); }

std::string SoundsDir() {
    // The test is an exact string comparison. A copy run from anywhere else, or a failed /proc
    // lookup (an empty folder), gets the source tree's sounds.
    return ExecutableDir() == ORVANE_INSTALLED_PROGRAM_DIR ? ORVANE_INSTALLED_SOUNDS_DIR
                                                           : ORVANE_SOURCE_SOUNDS_DIR;
}

TSettingsFile OpenSettingsFile(const std::string& executableDir, const std::string& configHome) {
    TSettingsFile result;
    result.Path = SettingsPathFor(executableDir, configHome);
    const std::string beside =
        executableDir.empty() ? std::string() : executableDir + "/" + SettingsFileName;
    // The notice is only given when a Settings.ini exists beside the program but the chosen path
    // is elsewhere, meaning that folder could not be written.
    if (!beside.empty() && result.Path != beside && ::access(beside.c_str(), F_OK) == 0) {
        result.Notice = "The program's folder " + executableDir +
                        " cannot be written, so the settings are saved in " + result.Path;
        // The user's own file starts as a copy of the one beside the program.
        if (::access(result.Path.c_str(), F_OK) != 0) {
            const TIniLoad portable = LoadIniFile(beside);
            // A refused file beside the program is not copied. The notice then lacks the copy
            // suffix, and the user's file starts out empty.
            if (portable.Refused.empty()) {
                try {
                    portable.File.Save(result.Path);
                    result.Notice += ", starting from a copy of " + beside;
                } catch (const EIniWrite&) {
                    // The save at the end says so.
                }
            }
        }
    }
    // This reads the chosen path whether or not the copy above succeeded.
    TIniLoad load = LoadIniFile(result.Path);
    if (!load.Refused.empty()) {
        // Writing over it could destroy what the user keeps there; it is left as it is.
        result.Notice = load.Refused +
                        ". Started with the default settings; the settings of this session are "
                        "not saved";
        // An empty Path tells callers not to save, and Settings is left default-constructed.
        result.Path.clear();
        return result;
    }
    result.Settings = std::move(load.File);
    return result;
}

// ProgramSettingsDir empties the folder for an installed copy, so only the user's configuration
// folder is considered.
TSettingsFile OpenSettingsFile() { return OpenSettingsFile(ProgramSettingsDir(), ConfigHome()); }

TConnectionSettings LoadConnectionSettings(const TIniFile& ini) {
    // A missing key reads as on.
    return {ini.ReadBool(ConnectionSection, "Reconnect", true)};
}

void SaveConnectionSettings(TIniFile& ini, const TConnectionSettings& settings) {
    ini.WriteBool(ConnectionSection, "Reconnect", settings.Reconnect);
}

TShortcutSettings LoadShortcutSettings(const TIniFile& ini) {
    const auto key = [&](const char* name) {
        // A missing key reads as 0, meaning none. The cast keeps the low 16 bits of any stored
        // number.
        return static_cast<std::uint16_t>(ini.ReadInteger(ShortcutsSection, name, 0));
    };
    return {key("Mute"), key("Deafen")};
}

void SaveShortcutSettings(TIniFile& ini, const TShortcutSettings& settings) {
    // A file that never had shortcuts stays without the section while both keys are 0. Once the
    // section exists, zeros are written too, so clearing a key is saved.
    if (settings == TShortcutSettings{} && !ini.SectionExists(ShortcutsSection)) return;
    ini.WriteInteger(ShortcutsSection, "Mute", settings.Mute);
    ini.WriteInteger(ShortcutsSection, "Deafen", settings.Deafen);
}

}  // namespace orvane::ui
