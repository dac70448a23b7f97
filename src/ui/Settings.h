#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/IniFile.h"

namespace orvane::ui {

// The window's settings live in an INI file.
using util::EIniWrite;
using util::LoadIniFile;
using util::TIniFile;
using util::TIniLoad;

constexpr const char* SettingsFileName = "Settings.ini";
constexpr const char* SoundSection = "SoundSettings";
constexpr const char* NameHistorySection = "NameHistory";
constexpr const char* ServerHistorySection = "ServerHistory";
constexpr int SliderMax = 20;
constexpr std::size_t HistoryLength = 10;

// The main window's sound settings, as stored in [SoundSettings]. The defaults are those of a
// first start without a settings file.
struct TSoundSettings {
    int MicVol = 10;  // slider positions 0..20
    bool MicMute = false;
    bool DirectSoundOutput = false;
    int SpeakerVol = 10;
    bool SpeakerMute = false;
    int ActivationLevel = 15;
    bool PushToTalk = false;
    std::uint16_t TalkKey = 123;  // virtual-key code, F12
    bool MicBoost = false;
    bool VoiceNorm = false;

    bool operator==(const TSoundSettings&) const = default;
};

// Reads the ten keys; a missing key or one that is no number gives its default, slider
// positions are clamped to 0..20 and the talk key keeps the low 16 bits of its number.
TSoundSettings LoadSettings(const TIniFile& ini);
// Writes all ten keys, changed or not.
void SaveSettings(TIniFile& ini, const TSoundSettings& settings);

// [Connection]: Reconnect= (on when missing) brings a session that ended by itself (a lost
// connection, a server that shut down or stopped answering) back on its own.
constexpr const char* ConnectionSection = "Connection";
struct TConnectionSettings {
    bool Reconnect = true;
    bool operator==(const TConnectionSettings&) const = default;
};
TConnectionSettings LoadConnectionSettings(const TIniFile& ini);
void SaveConnectionSettings(TIniFile& ini, const TConnectionSettings& settings);

// [Shortcuts] Mute= and Deafen=: the keys that mute the microphone and deafen (speaker and
// microphone), virtual-key codes as TalkKey; 0 or a missing key is none. They work through the
// same key sources as the push-to-talk key.
constexpr const char* ShortcutsSection = "Shortcuts";
struct TShortcutSettings {
    std::uint16_t Mute = 0;
    std::uint16_t Deafen = 0;
    bool operator==(const TShortcutSettings&) const = default;
};
// A code that is no number reads as none; the low 16 bits of a number count.
TShortcutSettings LoadShortcutSettings(const TIniFile& ini);
// Writes both keys once either is set or the section is there already.
void SaveShortcutSettings(TIniFile& ini, const TShortcutSettings& settings);

// H[0] to H[9], most recent first. Loading stops at the first empty key; saving writes all ten
// keys, empty beyond the list's end.
std::vector<std::string> LoadHistory(const TIniFile& ini, const std::string& section);
void SaveHistory(TIniFile& ini, const std::string& section, const std::vector<std::string>& list);

// Puts text at the top of a history. An entry equal to it when ASCII letters are compared
// without case is replaced by the new spelling; otherwise the list is cut to ten entries.
// An empty text is never added: an empty H[] key would end the history when it is next loaded.
void AddHistory(std::vector<std::string>& list, const std::string& text);

// Where "Settings.ini" lives: beside the executable when that folder can be written (a portable
// copy, the build tree), otherwise in the user's configuration folder ($XDG_CONFIG_HOME/orvane,
// by default ~/.config/orvane). The installed program (in the install prefix's lib/orvane)
// always uses the user's folder.
std::string SettingsPath();

// The folder of the program's sounds: the installed data folder for an installed copy, the
// source tree's data/sounds for a build.
std::string SoundsDir();
// The same rule for a given executable folder and configuration folder.
std::string SettingsPathFor(const std::string& executableDir, const std::string& configHome);

// The settings file of this run, read once at start.
struct TSettingsFile {
    // Where the settings are read and saved; empty when the file there was refused (see
    // LoadIniFile): the settings then start from their defaults and are not saved, so the
    // file is never written over.
    std::string Path;
    TIniFile Settings;   // as read; empty for a new or refused file
    std::string Notice;  // to be told to the user once; empty when there is nothing to tell
};
// SettingsPathFor's file, read. When the program's folder holds a Settings.ini but cannot be
// written, the user's own file is used, made as a copy of that one when it does not exist yet.
TSettingsFile OpenSettingsFile(const std::string& executableDir, const std::string& configHome);
TSettingsFile OpenSettingsFile();

}  // namespace orvane::ui
