/*
 * Implements the shared part of every session: the room and player lists, the events raised to the
 * owner for changes the concrete sessions report, and the listener's per-player gains and mutes.
 * Notification operations update the lists through the Do* bookkeeping methods and then raise an
 * event. Those with work left after an event keep a copy of alive_ and stop if a handler freed the
 * session. Bookkeeping throws EOrvaneError on id 0 and on unknown or duplicate ids. DoDisconnect
 * clears Connected and raises OnStatus, then OnEnded unless the session is being destroyed.
 */
#include "session/Client.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "session/Mix.h"

namespace orvane {
namespace {

// Appends the decimal id to the message, e.g. WithId("ID=", 7) gives "ID=7".
std::string WithId(const char* text, int id) { return text + std::to_string(id); }

// Raises an event if it is bound. The handler runs from a copy: should it end the session,
// the slot is destroyed with it while the handler is still running.
template <class Slot, class... Args>
void Raise(const Slot& slot, Args&&... args) {
    if (!slot) return;
    Slot handler = slot;
    handler(std::forward<Args>(args)...);
}

template <class List>
const auto& Entry(const List& list, int i, const char* what) {
    // A negative or past-the-end position throws EOrvaneError naming it, so the position queries
    // never index outside the vector.
    if (i < 0 || static_cast<std::size_t>(i) >= list.size()) throw EOrvaneError(WithId(what, i));
    return list[static_cast<std::size_t>(i)];
}

}  // namespace

// Every id starts at gain 1.0; alive_ is shared with the copies that operations take before
// raising events.
TClient::TClient() : alive_(std::make_shared<bool>(true)) { playerGain_.fill(1.0f); }

TClient::~TClient() {
    // A concrete session has normally done this already; then it does nothing.
    BeginDestroy();
    *alive_ = false;
}

void TClient::BeginDestroy() {
    // Destroying is set before DoDisconnect runs, so that DoDisconnect skips OnEnded.
    Destroying = true;
    if (Connected) DoDisconnect();
}

void TClient::DoDisconnect() {
    // The copy outlives the session: if the OnStatus handler frees it, the destructor clears the
    // shared flag and the check below sees false.
    auto alive = alive_;
    Connected = false;
    // A reason set earlier, such as Kicked from PlayerLeft, is kept; otherwise the end counts as a
    // leave.
    if (EndReason == TEndReason::None) EndReason = TEndReason::Left;
    Raise(OnStatus, static_cast<int>(ssDisconnected), std::string("Client Disconnected"));
    // The owner may have freed the session from its handler; one being destroyed has no end
    // to report to its owner.
    if (!*alive || Destroying) return;
    Raise(OnEnded, *this);
}

// --- Notification operations ---

void TClient::PlayerJoined(PlayerId player, RoomId room, const std::string& name) {
    // OnPlayer is raised after the entry is added, so the handler can already look the player up;
    // if the handler freed the session, no voice channel is opened.
    auto alive = alive_;
    DoAddPlayer(player, room, name);
    Raise(OnPlayer, TPlayerAction::Joined, player, room, name);
    if (!*alive) return;
    OpenVoiceChannel(player);
}

void TClient::PlayerLeft(PlayerId player) {
    auto alive = alive_;
    // Without an OnPlayer handler the room is not needed, so an unknown id is only rejected later,
    // by DoDeletePlayer.
    if (OnPlayer) {
        int i = FindPlayer(player);
        if (i < 0) throw EOrvaneError(WithId("PlayerLeft with invalid PlayerID ID=", player));
        Raise(OnPlayer, TPlayerAction::Left, player, PlayerRoom(i), std::string());
        if (!*alive) return;
    }
    // The channel is closed while the player is still listed and the entry removed afterwards; if
    // a handler freed the session, neither happens.
    CloseVoiceChannel(player);
    if (!*alive) return;
    DoDeletePlayer(player);
    // Ends the session; nothing may follow. The own Disconnect takes its own removal itself,
    // so a removal that comes here was not asked for.
    if (player == OwnPlayerId) {
        // Only set when no reason exists yet; DoDisconnect then keeps it instead of writing Left.
        if (EndReason == TEndReason::None) EndReason = TEndReason::Kicked;
        DoDisconnect();
    }
}

void TClient::RoomCreated(RoomId room, const std::string& name) {
    DoAddRoom(room, name);
    Raise(OnRoom, TRoomAction::Created, room, name);
}

void TClient::RoomDeleted(RoomId room) {
    // The name is read before removal so the handler receives it; an unknown room gives an empty
    // name here and is then rejected by DoDeleteRoom.
    if (OnRoom) {
        auto alive = alive_;
        Raise(OnRoom, TRoomAction::Deleted, room, RoomNameById(room));
        if (!*alive) return;
    }
    DoDeleteRoom(room);
}

void TClient::AdminGranted() {
    // Set before the event, so the OnAdmin handler already sees IsAdmin true.
    IsAdmin = true;
    Raise(OnAdmin, *this);
}

void TClient::ReportError(int code, const std::string& text) { Raise(OnError, code, text); }

void TClient::ReportStatus(int state, const std::string& text) { Raise(OnStatus, state, text); }

void TClient::PasswordChanged() { Raise(OnPasswordChanged, *this); }

void TClient::RoomsSaved() { Raise(OnRoomsSaved, *this); }

void TClient::PlayerStatsReceived(const TPlayerStatsReply& stats) { Raise(OnPlayerStats, stats); }

// --- Bookkeeping ---

void TClient::DoAddPlayer(PlayerId player, RoomId room, const std::string& name) {
    if (player == 0) throw EOrvaneError("DoAddPLayer tried to add a playerid=0");
    if (FindPlayer(player) >= 0)
        throw EOrvaneError(WithId("DoAddPLayer tried to add a a duplicate ID=", player));
    Players.push_back({name, TPlayerKey(room, player)});
    // Clears any gain or mute left over from an earlier holder of the same id.
    ResetPlayerGain(player);
}

int TClient::DoAddRoom(RoomId room, const std::string& name) {
    if (room == 0) throw EOrvaneError("DoAddRoom tried to add a RoomId=0");
    if (FindRoom(room) >= 0)
        throw EOrvaneError(WithId("DoAddRoom tried to add a a duplicate ID=", room));
    Rooms.push_back({name, room});
    // Rooms are appended, so the new room's position is always the last one.
    return static_cast<int>(Rooms.size()) - 1;
}

void TClient::DoChangeRoom(PlayerId player, RoomId newRoom) {
    if (player == 0) throw EOrvaneError("DoChangeRoom With playerid=0");
    const int i = FindPlayer(player);
    if (i < 0) throw EOrvaneError(WithId("DoChangeRoom with invalid PlayerID ID=", player));
    if (newRoom == 0) throw EOrvaneError("DoChangeRoom With NewRoomid=0");
    if (FindRoom(newRoom) < 0)
        throw EOrvaneError(WithId("DoChangeRoom with invalid NewRoomID ID=", newRoom));

    // The key is rewritten even when the room is unchanged; only a real move updates OwnRoomId and
    // raises OnPlayerRoomChange.
    const RoomId oldRoom = Players[static_cast<std::size_t>(i)].Key.Room();
    Players[static_cast<std::size_t>(i)].Key = TPlayerKey(newRoom, player);
    if (newRoom == oldRoom) return;
    if (player == OwnPlayerId) OwnRoomId = newRoom;
    Raise(OnPlayerRoomChange, player, oldRoom, newRoom);
}

void TClient::DoDeletePlayer(PlayerId player) {
    if (player == 0) throw EOrvaneError("DoDeletePlayer With playerid=0");
    const int i = FindPlayer(player);
    if (i < 0) throw EOrvaneError(WithId("DoDeletePlayer with invalid PlayerID ID=", player));
    // Later entries move down one position, so any position a caller held before the removal no
    // longer points at the same player.
    Players.erase(Players.begin() + i);
    // Gain and mute are reset on leaving as well as on joining.
    ResetPlayerGain(player);
}

void TClient::DoDeleteRoom(RoomId room) {
    if (room == 0) throw EOrvaneError("DoDeleteRoom With Roomid=0");
    const int i = FindRoom(room);
    if (i < 0) throw EOrvaneError(WithId("DoDeleteRoom with invalid RoomID ID=", room));
    Rooms.erase(Rooms.begin() + i);
}

// --- Queries ---

int TClient::PlayerCount() const { return static_cast<int>(Players.size()); }

TPlayerKey TClient::PlayerKey(int i) const {
    return Entry(Players, i, "Player index out of bounds ").Key;
}

std::string TClient::PlayerName(int i) const {
    return Entry(Players, i, "Player index out of bounds ").Name;
}

RoomId TClient::PlayerRoom(int i) const { return PlayerKey(i).Room(); }

int TClient::FindPlayer(PlayerId player) const {
    // Searches from the end and returns the position, or -1 when the id is not listed.
    for (int i = PlayerCount() - 1; i >= 0; --i)
        if (Players[static_cast<std::size_t>(i)].Key.Player() == player) return i;
    return -1;
}

std::string TClient::PlayerNameById(PlayerId player) const {
    const int i = FindPlayer(player);
    return i < 0 ? std::string() : Players[static_cast<std::size_t>(i)].Name;
}

TPlayerSet TClient::PlayersInRoom(RoomId room) const {
    TPlayerSet set;
    for (const auto& p : Players)
        if (p.Key.Room() == room) set.Include(p.Key.Player());
    return set;
}

int TClient::RoomCount() const { return static_cast<int>(Rooms.size()); }

RoomId TClient::RoomIdAt(int i) const { return Entry(Rooms, i, "Room index out of bounds ").Id; }

std::string TClient::RoomName(int i) const {
    return Entry(Rooms, i, "Room index out of bounds ").Name;
}

int TClient::FindRoom(RoomId room) const {
    for (int i = RoomCount() - 1; i >= 0; --i)
        if ((Rooms[static_cast<std::size_t>(i)].Id & 0xFF) == room) return i;
    return -1;
}

std::string TClient::RoomNameById(RoomId room) const {
    const int i = FindRoom(room);
    return i < 0 ? std::string() : Rooms[static_cast<std::size_t>(i)].Name;
}

// --- Send-side voice controls ---

void TClient::SetOutputVolume(double x) {
    // Values outside 0..2 are ignored. x = 0 gives 0.1, x = 1 gives 1, and x = 2 gives 10, so each
    // unit is a factor of ten.
    if (x >= 0.0 && x <= 2.0) OutputGain = std::pow(10.0, x - 1.0);
}

void TClient::SetPlayerGain(PlayerId player, double gain) {
    // NaN must be dropped here because std::clamp compares false against both limits and would
    // store it unchanged.
    if (std::isnan(gain)) return;
    // For example, 3.5 is stored as 2.0 and -1 as 0.
    playerGain_[player] = static_cast<float>(std::clamp(gain, 0.0, MaxPlayerGain));
}

void TClient::SetPlayerMuted(PlayerId player, bool muted) {
    if (muted)
        mutedPlayers_.Include(player);
    else
        mutedPlayers_.Exclude(player);
}

void TClient::ResetPlayerGain(PlayerId player) {
    playerGain_[player] = 1.0f;
    mutedPlayers_.Exclude(player);
}

bool TClient::PrepareVoiceFrame(const TCapturedFrame& frame, std::int16_t* encoderInput) const {
    // A frame the gate held back, or one with no samples, leaves encoderInput untouched.
    if (!frame.Sent || !frame.Samples) return false;
    // Two bytes per 16-bit sample, e.g. FrameBytes 640 gives 320 samples; a negative FrameBytes
    // gives 0.
    const int samples = std::max(FrameBytes / 2, 0);
    // A short frame is padded with silence rather than read past its end; extra samples beyond
    // one frame are not used.
    const int have = std::clamp(frame.Count, 0, samples);
    // With 320 samples wanted and Count 300, 300 are copied and the last 20 are zeroed; with Count
    // 400, only the first 320 are copied.
    std::copy_n(frame.Samples, have, encoderInput);
    std::fill(encoderInput + have, encoderInput + samples, std::int16_t{0});
    return true;
}

}  // namespace orvane
