#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane {

using PlayerId = std::uint8_t;  // 1..255, 0 = none
using RoomId = std::uint8_t;    // 1..255, 0 = none

// A player and the room it is in. The room tree names its nodes the same way: the server is
// (0, 0), a room (room, 0), a player (room, player).
class TPlayerKey {
  public:
    constexpr TPlayerKey() = default;
    constexpr TPlayerKey(RoomId room, PlayerId player) : room_(room), player_(player) {}
    constexpr RoomId Room() const { return room_; }
    constexpr PlayerId Player() const { return player_; }
    constexpr bool IsPlayer() const { return player_ != 0; }
    constexpr bool IsRoom() const { return player_ == 0 && room_ != 0; }
    constexpr bool IsServer() const { return player_ == 0 && room_ == 0; }
    // As one number and back, for storing it where only a number fits.
    constexpr std::uint32_t Packed() const { return std::uint32_t{room_} << 8 | player_; }
    static constexpr TPlayerKey Unpacked(std::uint32_t packed) {
        return {static_cast<RoomId>(packed >> 8 & 0xFF), static_cast<PlayerId>(packed & 0xFF)};
    }
    constexpr bool operator==(const TPlayerKey&) const = default;

  private:
    RoomId room_ = 0;
    PlayerId player_ = 0;
};

// What happened to a player (the OnPlayer event).
enum class TPlayerAction { Joined, Left };

// What happened to a room (the OnRoom event).
enum class TRoomAction { Created, Deleted };

// Why a session ended (TClient::EndReason, read from OnStatus 5 on).
enum class TEndReason {
    None,            // still running, or a connect that failed
    Left,            // the owner's Disconnect (or the session was destroyed)
    Kicked,          // the server removed the own player without being asked
    ServerClosed,    // the server closed the connection in order (it shut down or restarted)
    ConnectionLost,  // the connection broke (reset, timed out)
    ServerSilent,    // the connection looked open, but the server stopped answering
};

// Session states, the State argument of OnStatus.
enum TSessionState : int {
    ssNone = 0,
    ssConnecting = 1,
    ssNegotiating = 2,
    ssConnected = 3,
    ssDisconnecting = 4,
    ssDisconnected = 5,
};

// A set of PlayerIds, 256 bits, bit n standing for PlayerId n.
class TPlayerSet {
  public:
    void Include(PlayerId id) { words_[id >> 6] |= std::uint64_t{1} << (id & 63); }
    void Exclude(PlayerId id) { words_[id >> 6] &= ~(std::uint64_t{1} << (id & 63)); }
    bool Contains(PlayerId id) const { return (words_[id >> 6] >> (id & 63)) & 1u; }
    bool Empty() const { return (words_[0] | words_[1] | words_[2] | words_[3]) == 0; }
    int Count() const {
        int n = 0;
        for (auto w : words_) n += __builtin_popcountll(w);
        return n;
    }
    void Clear() { words_ = {}; }
    bool operator==(const TPlayerSet&) const = default;

  private:
    std::array<std::uint64_t, 4> words_{};
};

// The program's ordinary error. Its user-visible class name is "Exception";
// subclasses (socket errors, codec errors) report their own.
class EOrvaneError : public std::runtime_error {
  public:
    explicit EOrvaneError(const std::string& message) : std::runtime_error(message) {}
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

}  // namespace orvane
