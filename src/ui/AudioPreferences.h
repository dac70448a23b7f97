#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Settings.h"

namespace orvane::ui {

constexpr const char* DevicesSection = "Devices";
constexpr const char* PlayerVolumeSection = "PlayerVolume";
constexpr const char* ProcessingSection = "Processing";
constexpr const char* PlaybackSection = "Playback";

// [Devices] Input= / Output=: the chosen sound devices by name; empty is the system's default.
struct TDeviceChoice {
    std::string Input;
    std::string Output;
    bool operator==(const TDeviceChoice&) const = default;
};
TDeviceChoice LoadDeviceChoice(const TIniFile& ini);
void SaveDeviceChoice(TIniFile& ini, const TDeviceChoice& choice);

// [Processing] Denoise=: noise suppression of the microphone, off unless stored as on.
// EchoCancel=: echo cancellation, off when absent and written once it has been switched on.
struct TProcessing {
    bool Denoise = false;
    bool EchoCancel = false;
    bool operator==(const TProcessing&) const = default;
};
TProcessing LoadProcessing(const TIniFile& ini);
void SaveProcessing(TIniFile& ini, const TProcessing& processing);

// [Playback] LowDelay=: the low-delay playback route, off unless stored as on.
struct TPlaybackChoice {
    bool LowDelay = false;
    bool operator==(const TPlaybackChoice&) const = default;
};
TPlaybackChoice LoadPlaybackChoice(const TIniFile& ini);
void SavePlaybackChoice(TIniFile& ini, const TPlaybackChoice& choice);

// The listener's own volume for one player.
struct TPlayerVolume {
    static constexpr int MaxPercent = 200;
    int Percent = 100;  // 0..MaxPercent
    bool Muted = false;
    bool IsDefault() const { return Percent == 100 && !Muted; }
    bool operator==(const TPlayerVolume&) const = default;
};

// The volumes the user gave players, remembered per player name and server in [PlayerVolume]
// as "name@server=percent,muted" (name and server percent-encoded where a character could
// upset the file). Names and servers match without regard to ASCII letter case, as every INI
// key does. Only players set away from 100 % or muted are kept, at most MaxEntries of them:
// past that the one changed longest ago is forgotten.
class TPlayerVolumes {
  public:
    static constexpr std::size_t MaxEntries = 500;

    // 100 % and not muted for a player never set.
    TPlayerVolume Find(std::string_view server, std::string_view player) const;
    // Percent is clipped to 0..MaxPercent. Setting the default forgets the player.
    void Set(std::string_view server, std::string_view player, TPlayerVolume volume);
    std::size_t Size() const { return entries_.size(); }

    // Reads the section; entries it cannot read are skipped.
    void Load(const TIniFile& ini);
    // Makes the section hold exactly the current entries, where it stands (none: it goes).
    void Save(TIniFile& ini) const;

  private:
    struct TEntry {
        std::string Key;  // encoded "name@server"
        TPlayerVolume Volume;
    };
    std::vector<TEntry>::const_iterator FindKey(const std::string& key) const;
    void Put(std::string key, TPlayerVolume volume);

    std::vector<TEntry> entries_;  // least recently changed first
};

// The server part of a remembered volume: "host:port" with the host in lower case and the
// default port filled in, so "Example.org" and "example.org:8765" are one server. A text that
// is no valid address is used as it stands.
std::string PlayerVolumeServer(const std::string& serverText);

// The key of one player on one server, as written to the file.
std::string PlayerVolumeKey(std::string_view server, std::string_view player);

}  // namespace orvane::ui
