/*
 * Holds the table of announceable events and, for each way of telling, which events are offered
 * and switched on and the words said for them. AnnounceEvents keeps one static table in display
 * order; its overload filters it by one output's flag. A TAnnouncements object serves one output:
 * a master switch, one switch per event indexed by the enum's value, and a volume that only sounds
 * read or write. Each message method builds its text and passes it through Said, which yields
 * nothing unless Told.
 */
#include "ui/Announcements.h"

#include <algorithm>

namespace orvane::ui {

const std::vector<TAnnounceEventInfo>& AnnounceEvents() {
    // Fields left out take the struct's defaults (not notified, no sound, spoken), so Connected is
    // speech only, ConnectionLost is offered by every output and notified by default, and
    // PushToTalk, with Spoken false, is a sound only. The table is built on the first call.
    static const std::vector<TAnnounceEventInfo> events = {
        {TAnnounceEvent::Connected, "Connected", "Connected"},
        {TAnnounceEvent::ConnectionLost, "Lost", "Connection lost", true, true, true},
        {TAnnounceEvent::Reconnected, "Reconnected", "Reconnected", true, true, true},
        {TAnnounceEvent::RoomChanged, "RoomChanged", "Your room changed", false, false, true},
        {TAnnounceEvent::PlayerJoined, "PlayerJoined", "Someone joined your room", true, false,
         true},
        {TAnnounceEvent::PlayerLeft, "PlayerLeft", "Someone left your room", true, false, true},
        {TAnnounceEvent::MicrophoneMuted, "MicrophoneMuted", "Microphone muted or on", false, false,
         true},
        {TAnnounceEvent::SpeakerMuted, "SpeakerMuted", "Speaker muted or on"},
        {TAnnounceEvent::Kicked, "Kicked", "Kicked off the server", true, true, true},
        {TAnnounceEvent::PushToTalk, "PushToTalk", "Push-to-talk key pressed or released", false,
         false, true, false},
    };
    return events;
}

namespace {
bool OfferedBy(const TAnnounceEventInfo& e, TEventOutput output) {
    switch (output) {
        case TEventOutput::Speech:
            return e.Spoken;
        case TEventOutput::Notification:
            return e.Notified;
        case TEventOutput::Sound:
            return e.Sounded;
    }
    return false;
}
}  // namespace

std::vector<TAnnounceEventInfo> AnnounceEvents(TEventOutput output) {
    std::vector<TAnnounceEventInfo> offered;
    for (const TAnnounceEventInfo& e : AnnounceEvents())
        if (OfferedBy(e, output)) offered.push_back(e);
    return offered;
}

namespace {
const TAnnounceEventInfo& Info(TAnnounceEvent event) {
    for (const TAnnounceEventInfo& e : AnnounceEvents())
        if (e.Event == event) return e;
    // An event not in the table falls back to the first entry.
    return AnnounceEvents().front();
}
}  // namespace

// Every event starts at its default, an unoffered one at false, so the switches hold sensible
// values before or without Load.
TAnnouncements::TAnnouncements(TEventOutput output) : output_(output) {
    for (const TAnnounceEventInfo& e : AnnounceEvents()) on_[Index(e.Event)] = Default(e.Event);
}

const char* TAnnouncements::Section() const {
    switch (output_) {
        case TEventOutput::Speech:
            return AnnouncementsSection;
        case TEventOutput::Notification:
            return NotificationsSection;
        case TEventOutput::Sound:
            return SoundsSection;
    }
    return AnnouncementsSection;
}

bool TAnnouncements::Offered(TAnnounceEvent event) const { return OfferedBy(Info(event), output_); }

bool TAnnouncements::Default(TAnnounceEvent event) const {
    if (!Offered(event)) return false;
    // Speech and sound have every offered event on by default, notifications only those marked
    // NotifiedByDefault: as a notification RoomChanged is not offered and gives false, while
    // Reconnected gives true.
    return output_ != TEventOutput::Notification || Info(event).NotifiedByDefault;
}

void TAnnouncements::SetVolume(int percent) { volume_ = std::clamp(percent, 0, 100); }

void TAnnouncements::SetEnabled(TAnnounceEvent event, bool on) {
    // An event the output does not offer stays off, so SetEnabled(PushToTalk, true) on the speech
    // object leaves it false.
    on_[Index(event)] = on && Offered(event);
}

std::optional<std::string> TAnnouncements::Said(TAnnounceEvent event, std::string text) const {
    if (!Told(event)) return std::nullopt;
    return text;
}

namespace {
std::string Where(std::string_view server, std::string_view room) {
    std::string text(server);
    // Server "A" with room "Lobby" gives "A, room Lobby"; an empty room leaves just the server.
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

// Not gated by any switch: {"Ann", "Bo"} gives "Talking: Ann, Bo", and no names gives a fixed
// sentence.
std::string TAnnouncements::Talking(const std::vector<std::string>& names) {
    if (names.empty()) return "Nobody is talking";
    std::string text = "Talking: ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    return text;
}

// Only the offered events' keys are read, each falling back to its default; unoffered switches
// keep their values. Volume is read only for sounds and goes through SetVolume, so a stored 300
// becomes 100.
void TAnnouncements::Load(const util::TIniFile& ini) {
    all_ = ini.ReadBool(Section(), "Enabled", true);
    if (output_ == TEventOutput::Sound)
        SetVolume(static_cast<int>(ini.ReadInteger(Section(), "Volume", DefaultVolume)));
    for (const TAnnounceEventInfo& e : AnnounceEvents(output_))
        SetEnabled(e.Event, ini.ReadBool(Section(), e.Key, Default(e.Event)));
}

void TAnnouncements::Save(util::TIniFile& ini) const {
    const std::vector<TAnnounceEventInfo> events = AnnounceEvents(output_);
    const bool asDefault = all_ && volume_ == DefaultVolume &&
                           std::all_of(events.begin(), events.end(), [this](const auto& e) {
                               return Enabled(e.Event) == Default(e.Event);
                           });
    // Nothing is written while everything is default and the section is absent; once the section
    // exists it is rewritten in full, so a switch set back to its default replaces the stored
    // value.
    if (asDefault && !ini.SectionExists(Section())) return;
    ini.WriteBool(Section(), "Enabled", all_);
    if (output_ == TEventOutput::Sound) ini.WriteInteger(Section(), "Volume", volume_);
    for (const TAnnounceEventInfo& e : events) ini.WriteBool(Section(), e.Key, Enabled(e.Event));
}

}  // namespace orvane::ui
