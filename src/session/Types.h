#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvane {

using PlayerId = std::uint8_t;  // 1..255, 0 = none
using RoomId = std::uint8_t;    // 1..255, 0 = none

// RoomId * 256 + PlayerId.
using TPlayerKey = std::uint32_t;

inline constexpr TPlayerKey MakePlayerKey(RoomId room, PlayerId player) {
    return static_cast<TPlayerKey>(room) * 256u + player;
}
inline constexpr PlayerId KeyPlayer(TPlayerKey key) { return static_cast<PlayerId>(key & 0xFF); }
inline constexpr RoomId KeyRoom(TPlayerKey key) { return static_cast<RoomId>(key / 256u); }

// What happened to a player (the OnPlayer event).
enum class TPlayerAction { Joined, Left };

// What happened to a room (the OnRoom event).
enum class TRoomAction { Created, Deleted };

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
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

}  // namespace orvane
