#include "ui/Announcements.h"

#include <algorithm>

namespace orvane::ui {

const std::vector<TAnnounceEventInfo>& AnnounceEvents() {
    static const std::vector<TAnnounceEventInfo> events = {
        {TAnnounceEvent::Connected, "Connected", "Connected"},
        {TAnnounceEvent::ConnectionLost, "Lost", "Connection lost"},
        {TAnnounceEvent::Reconnected, "Reconnected", "Reconnected"},
        {TAnnounceEvent::RoomChanged, "RoomChanged", "Your room changed"},
        {TAnnounceEvent::PlayerJoined, "PlayerJoined", "Someone joined your room"},
        {TAnnounceEvent::PlayerLeft, "PlayerLeft", "Someone left your room"},
        {TAnnounceEvent::MicrophoneMuted, "MicrophoneMuted", "Microphone muted or on"},
        {TAnnounceEvent::SpeakerMuted, "SpeakerMuted", "Speaker muted or on"},
    };
    return events;
}

std::optional<std::string> TAnnouncements::Said(TAnnounceEvent event, std::string text) const {
    if (!Enabled(event)) return std::nullopt;
    return text;
}

namespace {
std::string Where(std::string_view server, std::string_view room) {
    std::string text(server);
    if (!room.empty()) text += ", room " + std::string(room);
    return text;
}
}  // namespace

std::optional<std::string> TAnnouncements::Connected(std::string_view server,
                                                     std::string_view room) const {
    return Said(TAnnounceEvent::Connected, "Connected to " + Where(server, room));
}

std::optional<std::string> TAnnouncements::Reconnected(std::string_view server,
                                                       std::string_view room) const {
    return Said(TAnnounceEvent::Reconnected, "Reconnected to " + Where(server, room));
}

std::optional<std::string> TAnnouncements::ConnectionLost(std::string_view reason) const {
    return Said(TAnnounceEvent::ConnectionLost,
                reason.empty() ? std::string("Connection lost") : std::string(reason));
}

std::optional<std::string> TAnnouncements::RoomChanged(std::string_view room) const {
    return Said(TAnnounceEvent::RoomChanged, "You are now in room " + std::string(room));
}

std::optional<std::string> TAnnouncements::PlayerJoined(std::string_view name) const {
    return Said(TAnnounceEvent::PlayerJoined, std::string(name) + " joined your room");
}

std::optional<std::string> TAnnouncements::PlayerLeft(std::string_view name) const {
    return Said(TAnnounceEvent::PlayerLeft, std::string(name) + " left your room");
}

std::optional<std::string> TAnnouncements::MicrophoneMuted(bool muted) const {
    return Said(TAnnounceEvent::MicrophoneMuted, muted ? "Microphone muted" : "Microphone on");
}

std::optional<std::string> TAnnouncements::SpeakerMuted(bool muted) const {
    return Said(TAnnounceEvent::SpeakerMuted, muted ? "Speaker muted" : "Speaker on");
}

std::string TAnnouncements::Talking(const std::vector<std::string>& names) {
    if (names.empty()) return "Nobody is talking";
    std::string text = "Talking: ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

void TAnnouncements::Load(const util::TIniFile& ini) {
    for (const TAnnounceEventInfo& e : AnnounceEvents())
        SetEnabled(e.Event, ini.ReadBool(AnnouncementsSection, e.Key, true));
}

void TAnnouncements::Save(util::TIniFile& ini) const {
    const bool allOn = std::all_of(on_.begin(), on_.end(), [](bool on) { return on; });
    if (allOn && !ini.SectionExists(AnnouncementsSection)) return;
    for (const TAnnounceEventInfo& e : AnnounceEvents())
        ini.WriteBool(AnnouncementsSection, e.Key, Enabled(e.Event));
}

}  // namespace orvane::ui
