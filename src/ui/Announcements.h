#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/IniFile.h"

namespace orvane::ui {

// The session's moments that the program tells the user about as they happen: one table for
// every way of telling (a screen reader's speech, a desktop notification, a sound),
// each way with its own switches. Who is talking is not among them (it changes many times a
// minute): the user asks for it.
enum class TAnnounceEvent {
    Connected,
    ConnectionLost,  // the session ended by itself: kicked, the server gone or silent
    Reconnected,
    RoomChanged,   // the user's own room
    PlayerJoined,  // someone came into the user's room (joined the server there, or moved in)
    PlayerLeft,    // someone left the user's room (left the server, or moved away)
    MicrophoneMuted,
    SpeakerMuted,
    Kicked,      // an admin removed the user from the server
    PushToTalk,  // the push-to-talk key pressed or released (a sound only)
};

// The ways of telling an event, each with its own section of switches.
enum class TEventOutput {
    Speech,        // [Announcements]: said to a screen reader
    Notification,  // [Notifications]: a desktop notification while the window is in the background
    Sound,         // [Sounds]: a short sound through the speaker
};

struct TAnnounceEventInfo {
    TAnnounceEvent Event;
    const char* Key;    // its key in [Announcements]
    const char* Label;  // what a list of switches calls it
    // As a desktop notification: offered at all, and on when nothing is stored. Only what
    // happens without the user's doing is offered; comings and goings would be many.
    bool Notified = false;
    bool NotifiedByDefault = false;
    // As a sound (on by default), and as words.
    bool Sounded = false;
    bool Spoken = true;
};
// Every event, in the order a list of switches shows them.
const std::vector<TAnnounceEventInfo>& AnnounceEvents();
// The events one way of telling offers, in the same order.
std::vector<TAnnounceEventInfo> AnnounceEvents(TEventOutput output);

constexpr const char* AnnouncementsSection = "Announcements";
constexpr const char* NotificationsSection = "Notifications";
constexpr const char* SoundsSection = "Sounds";

// Decides what is told for each event and whether it is told at all: Enabled= for the whole
// way of telling and one switch per event, each as its default unless stored otherwise (an
// event the way does not offer is always off). Names come in as the window shows them
// (UTF-8); the words that come out are plain text, none when the event is switched off.
class TAnnouncements {
  public:
    explicit TAnnouncements(TEventOutput output = TEventOutput::Speech);

    TEventOutput Output() const { return output_; }
    const char* Section() const;
    // Enabled= of the section: off silences every event, keeping their switches.
    bool AllEnabled() const { return all_; }
    void SetAllEnabled(bool on) { all_ = on; }
    // The event's own switch.
    bool Enabled(TAnnounceEvent event) const { return on_[Index(event)]; }
    void SetEnabled(TAnnounceEvent event, bool on);
    // Whether the event is told now: both switches on.
    bool Told(TAnnounceEvent event) const { return all_ && Enabled(event); }
    // [Sounds] Volume=: percent of the sounds' own loudness, 0 to 100.
    static constexpr int DefaultVolume = 50;
    int Volume() const { return volume_; }
    void SetVolume(int percent);

    std::optional<std::string> Connected(std::string_view server, std::string_view room) const;
    std::optional<std::string> Reconnected(std::string_view server, std::string_view room) const;
    // reason: why the session ended, as the status bar says it.
    std::optional<std::string> ConnectionLost(std::string_view reason) const;
    std::optional<std::string> RoomChanged(std::string_view room) const;
    std::optional<std::string> PlayerJoined(std::string_view name) const;
    std::optional<std::string> PlayerLeft(std::string_view name) const;
    std::optional<std::string> MicrophoneMuted(bool muted) const;
    std::optional<std::string> SpeakerMuted(bool muted) const;
    std::optional<std::string> Kicked(std::string_view reason) const;
    // The answer to the user's question, always given: the talkers of the user's room.
    static std::string Talking(const std::vector<std::string>& names);

    // [Announcements] Connected=0 ... switches an event off; a missing key is its default.
    void Load(const util::TIniFile& ini);
    // Writes every switch (and Enabled=) once one differs from its default or the section is
    // there already.
    void Save(util::TIniFile& ini) const;

  private:
    static constexpr std::size_t EventCount = 10;
    static std::size_t Index(TAnnounceEvent event) { return static_cast<std::size_t>(event); }
    bool Default(TAnnounceEvent event) const;
    bool Offered(TAnnounceEvent event) const;
    std::optional<std::string> Said(TAnnounceEvent event, std::string text) const;

    TEventOutput output_;
    bool all_ = true;
    int volume_ = DefaultVolume;
    std::array<bool, EventCount> on_{};
};

}  // namespace orvane::ui
