#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/IniFile.h"

namespace orvane::ui {

// The session's moments that a screen reader is told about as they happen. Who is talking is
// not among them (it changes many times a minute): the user asks for it.
enum class TAnnounceEvent {
    Connected,
    ConnectionLost,  // the session ended by itself: kicked, the server gone or silent
    Reconnected,
    RoomChanged,   // the user's own room
    PlayerJoined,  // someone came into the user's room (joined the server there, or moved in)
    PlayerLeft,    // someone left the user's room (left the server, or moved away)
    MicrophoneMuted,
    SpeakerMuted,
};

struct TAnnounceEventInfo {
    TAnnounceEvent Event;
    const char* Key;    // its key in [Announcements]
    const char* Label;  // what a list of switches calls it
};
// Every event, in the order a list of switches shows them.
const std::vector<TAnnounceEventInfo>& AnnounceEvents();

constexpr const char* AnnouncementsSection = "Announcements";

// Decides what is said for each event and whether it is said at all: one switch per event,
// all on unless stored as off. Names come in as the window shows them (UTF-8); the words that
// come out are plain text, none when the event's switch is off.
class TAnnouncements {
  public:
    bool Enabled(TAnnounceEvent event) const { return on_[Index(event)]; }
    void SetEnabled(TAnnounceEvent event, bool on) { on_[Index(event)] = on; }

    std::optional<std::string> Connected(std::string_view server, std::string_view room) const;
    std::optional<std::string> Reconnected(std::string_view server, std::string_view room) const;
    // reason: why the session ended, as the status bar says it.
    std::optional<std::string> ConnectionLost(std::string_view reason) const;
    std::optional<std::string> RoomChanged(std::string_view room) const;
    std::optional<std::string> PlayerJoined(std::string_view name) const;
    std::optional<std::string> PlayerLeft(std::string_view name) const;
    std::optional<std::string> MicrophoneMuted(bool muted) const;
    std::optional<std::string> SpeakerMuted(bool muted) const;
    // The answer to the user's question, always given: the talkers of the user's room.
    static std::string Talking(const std::vector<std::string>& names);

    // [Announcements] Connected=0 ... switches an event off; a missing key is on.
    void Load(const util::TIniFile& ini);
    // Writes every switch once one is off or the section is there already.
    void Save(util::TIniFile& ini) const;

  private:
    static std::size_t Index(TAnnounceEvent event) { return static_cast<std::size_t>(event); }
    std::optional<std::string> Said(TAnnounceEvent event, std::string text) const;

    std::array<bool, 8> on_{true, true, true, true, true, true, true, true};
};

}  // namespace orvane::ui
