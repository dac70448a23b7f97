#include "ui/Announcements.h"

#include <algorithm>

namespace orvane::ui {

const std::vector<TAnnounceEventInfo>& AnnounceEvents() {
    static const std::vector<TAnnounceEventInfo> events = {
        {TAnnounceEvent::Connected, "Connected", "Connected"},
        {TAnnounceEvent::ConnectionLost, "Lost", "Connection lost", true, true},
        {TAnnounceEvent::Reconnected, "Reconnected", "Reconnected", true, true},
        {TAnnounceEvent::RoomChanged, "RoomChanged", "Your room changed"},
        {TAnnounceEvent::PlayerJoined, "PlayerJoined", "Someone joined your room", true, false},
        {TAnnounceEvent::PlayerLeft, "PlayerLeft", "Someone left your room", true, false},
        {TAnnounceEvent::MicrophoneMuted, "MicrophoneMuted", "Microphone muted or on"},
        {TAnnounceEvent::SpeakerMuted, "SpeakerMuted", "Speaker muted or on"},
        {TAnnounceEvent::Kicked, "Kicked", "Kicked off the server", true, true},
    };
    return events;
}

std::vector<TAnnounceEventInfo> AnnounceEvents(TEventOutput output) {
    std::vector<TAnnounceEventInfo> offered;
    for (const TAnnounceEventInfo& e : AnnounceEvents())
        if (output == TEventOutput::Speech || e.Notified) offered.push_back(e);
    return offered;
}

namespace {
const TAnnounceEventInfo& Info(TAnnounceEvent event) {
    for (const TAnnounceEventInfo& e : AnnounceEvents())
        if (e.Event == event) return e;
    return AnnounceEvents().front();
}
}  // namespace

TAnnouncements::TAnnouncements(TEventOutput output) : output_(output) {
    for (const TAnnounceEventInfo& e : AnnounceEvents()) on_[Index(e.Event)] = Default(e.Event);
}

const char* TAnnouncements::Section() const {
    return output_ == TEventOutput::Speech ? AnnouncementsSection : NotificationsSection;
}

bool TAnnouncements::Offered(TAnnounceEvent event) const {
    return output_ == TEventOutput::Speech || Info(event).Notified;
}

bool TAnnouncements::Default(TAnnounceEvent event) const {
    return output_ == TEventOutput::Speech || Info(event).NotifiedByDefault;
}

void TAnnouncements::SetEnabled(TAnnounceEvent event, bool on) {
    on_[Index(event)] = on && Offered(event);
}

std::optional<std::string> TAnnouncements::Said(TAnnounceEvent event, std::string text) const {
    if (!Told(event)) return std::nullopt;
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

std::optional<std::string> TAnnouncements::Kicked(std::string_view reason) const {
    return Said(TAnnounceEvent::Kicked, reason.empty()
                                            ? std::string("You were kicked off the server")
                                            : std::string(reason));
}

std::string TAnnouncements::Talking(const std::vector<std::string>& names) {
    if (names.empty()) return "Nobody is talking";
    std::string text = "Talking: ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

void TAnnouncements::Load(const util::TIniFile& ini) {
    all_ = ini.ReadBool(Section(), "Enabled", true);
    for (const TAnnounceEventInfo& e : AnnounceEvents(output_))
        SetEnabled(e.Event, ini.ReadBool(Section(), e.Key, Default(e.Event)));
}

void TAnnouncements::Save(util::TIniFile& ini) const {
    const std::vector<TAnnounceEventInfo> events = AnnounceEvents(output_);
    const bool asDefault = all_ && std::all_of(events.begin(), events.end(), [this](const auto& e) {
                               return Enabled(e.Event) == Default(e.Event);
                           });
    if (asDefault && !ini.SectionExists(Section())) return;
    ini.WriteBool(Section(), "Enabled", all_);
    for (const TAnnounceEventInfo& e : events) ini.WriteBool(Section(), e.Key, Enabled(e.Event));
}

}  // namespace orvane::ui
