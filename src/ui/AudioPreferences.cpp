#include "ui/AudioPreferences.h"

#include <algorithm>
#include <charconv>

#include "net/ServerAddress.h"

namespace orvane::ui {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Upper(x) == Upper(y); });
}

// Characters that cannot upset an INI line wherever they stand in a key.
bool Plain(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_.~:!$&'()*+,/?^{|}").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

void Encode(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (Plain(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// "percent" or "percent,muted" with muted 0 or 1.
bool ParseVolume(std::string_view text, TPlayerVolume& v) {
    const auto comma = text.find(',');
    const std::string_view number = text.substr(0, comma);
    int percent = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), percent);
    if (ec != std::errc() || end != number.data() + number.size()) return false;
    v.Percent = std::clamp(percent, 0, TPlayerVolume::MaxPercent);
    v.Muted = false;
    if (comma != std::string_view::npos) {
        const std::string_view flag = text.substr(comma + 1);
        if (flag != "0" && flag != "1") return false;
        v.Muted = flag == "1";
    }
    return true;
}

}  // namespace

TDeviceChoice LoadDeviceChoice(const TIniFile& ini) {
    return {ini.ReadString(DevicesSection, "Input", ""),
            ini.ReadString(DevicesSection, "Output", "")};
}

void SaveDeviceChoice(TIniFile& ini, const TDeviceChoice& choice) {
    ini.WriteString(DevicesSection, "Input", choice.Input);
    ini.WriteString(DevicesSection, "Output", choice.Output);
}

TProcessing LoadProcessing(const TIniFile& ini) {
    return {ini.ReadBool(ProcessingSection, "Denoise", false),
            ini.ReadBool(ProcessingSection, "EchoCancel", false)};
}

void SaveProcessing(TIniFile& ini, const TProcessing& processing) {
    ini.WriteBool(ProcessingSection, "Denoise", processing.Denoise);
    // Off is the default: a file that never had it does not get it.
    if (!processing.EchoCancel && !ini.Read(ProcessingSection, "EchoCancel")) return;
    ini.WriteBool(ProcessingSection, "EchoCancel", processing.EchoCancel);
}

TPlaybackChoice LoadPlaybackChoice(const TIniFile& ini) {
    return {ini.ReadBool(PlaybackSection, "LowDelay", false)};
}

void SavePlaybackChoice(TIniFile& ini, const TPlaybackChoice& choice) {
    // Off is the default: a file that never had the section does not get one for it.
    if (!choice.LowDelay && !ini.Read(PlaybackSection, "LowDelay")) return;
    ini.WriteBool(PlaybackSection, "LowDelay", choice.LowDelay);
}

std::string PlayerVolumeServer(const std::string& serverText) {
    const auto parsed = ParseServerAddress(serverText);
    if (!parsed.Ok) return serverText;
    std::string host = parsed.Address.Host;
    std::transform(host.begin(), host.end(), host.begin(), Lower);
    // An IPv6 address keeps its brackets so the port stays apart from it.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(parsed.Address.Port);
}

std::string PlayerVolumeKey(std::string_view server, std::string_view player) {
    std::string key;
    Encode(key, player);
    key += '@';
    Encode(key, server);
    return key;
}

std::vector<TPlayerVolumes::TEntry>::const_iterator TPlayerVolumes::FindKey(
    const std::string& key) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const TEntry& e) { return SameIgnoringCase(e.Key, key); });
}

TPlayerVolume TPlayerVolumes::Find(std::string_view server, std::string_view player) const {
    const auto it = FindKey(PlayerVolumeKey(server, player));
    return it == entries_.end() ? TPlayerVolume{} : it->Volume;
}

void TPlayerVolumes::Put(std::string key, TPlayerVolume volume) {
    volume.Percent = std::clamp(volume.Percent, 0, TPlayerVolume::MaxPercent);
    const auto it = FindKey(key);
    if (it != entries_.end()) entries_.erase(it);
    if (volume.IsDefault()) return;
    entries_.push_back({std::move(key), volume});
    if (entries_.size() > MaxEntries)
        entries_.erase(entries_.begin(), entries_.end() - static_cast<long>(MaxEntries));
}

void TPlayerVolumes::Set(std::string_view server, std::string_view player, TPlayerVolume volume) {
    Put(PlayerVolumeKey(server, player), volume);
}

void TPlayerVolumes::Load(const TIniFile& ini) {
    entries_.clear();
    auto keys = ini.Keys(PlayerVolumeSection);
    // Only the newest entries can survive; reading each key costs a pass over the section, so
    // a huge hand-made section is not read whole.
    if (keys.size() > 2 * MaxEntries)
        keys.erase(keys.begin(), keys.end() - static_cast<long>(2 * MaxEntries));
    for (const auto& key : keys) {
        TPlayerVolume v;
        const auto value = ini.Read(PlayerVolumeSection, key);
        if (!value || key.find('@') == std::string::npos || !ParseVolume(*value, v)) continue;
        Put(key, v);
    }
}

void TPlayerVolumes::Save(TIniFile& ini) const {
    if (entries_.empty()) {
        ini.EraseSection(PlayerVolumeSection);
        return;
    }
    // The section stays where it is: keys no longer wanted go, the others are rewritten in
    // place and new ones added at its end.
    for (const auto& key : ini.Keys(PlayerVolumeSection))
        if (FindKey(key) == entries_.end()) ini.DeleteKey(PlayerVolumeSection, key);
    for (const auto& e : entries_)
        ini.WriteString(PlayerVolumeSection, e.Key,
                        std::to_string(e.Volume.Percent) + (e.Volume.Muted ? ",1" : ",0"));
}

}  // namespace orvane::ui
