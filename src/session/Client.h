#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "session/CapturedFrame.h"
#include "session/PlayerStatsReply.h"
#include "session/Types.h"
#include "session/VoiceFeed.h"

namespace orvane {

class TClient;

// The session's ten events. Each is optional; an unbound event is skipped.
using TPlayerEvent = std::function<void(TPlayerAction action, PlayerId player, RoomId room,
                                        const std::string& name)>;
using TSenderEvent = std::function<void(TClient& sender)>;
using TErrorEvent = std::function<void(int code, const std::string& text)>;
using TStatusEvent = std::function<void(int state, const std::string& text)>;
using TRoomEvent = std::function<void(TRoomAction action, RoomId room, const std::string& name)>;
using TPlayerRoomChangeEvent = std::function<void(PlayerId player, RoomId oldRoom, RoomId newRoom)>;
using TPlayerStatsEvent = std::function<void(const TPlayerStatsReply& stats)>;

// The abstract session: the client's picture of one voice server, real or simulated.
//
// Ownership: the owner holds the session (a std::unique_ptr) and alone frees it; a session
// never frees itself. A session that ends (the leave, the own player removed, the connection
// lost) reports OnStatus 5 and then OnEnded, the last thing it does in the operation that ended
// it; it touches nothing of its own after that event's handler has returned. The owner answers
// OnEnded by freeing the session once the call into it that raised the event has returned (it
// may also free it inside the handler, or inside any other event's handler: every operation
// that still has work to do after raising an event stops when its session is gone). A failed
// Connect reports OnStatus 5 but not OnEnded: its caller sees Connected false when it returns.
// A concrete session's destructor must call BeginDestroy() first, so that its own
// DoDisconnect override still runs while its members are alive; a session destroyed while
// connected reports OnStatus 5 but not OnEnded.
//
// Threads: one owner thread (the GUI thread, or the main loop of orvane-cli) calls every
// operation, SendVoice and GetPlayback included, and reads every field; nothing here takes a
// lock. Every event is raised on that thread, from inside the operation that caused it
// (Connect, Disconnect, a request, ProcessMessages). A concrete session may run threads of its
// own, but they never raise events or touch the lists: they hand their work to the owner, which
// picks it up with ProcessMessages.
//
// Blocking: Connect and Disconnect may block the owner thread for as long as the concrete
// session says (the network session: about 40 s and 25 s); every other operation returns at
// once.
class TClient {
  public:
    struct TRoomEntry {
        std::string Name;
        RoomId Id;
    };
    struct TPlayerEntry {
        std::string Name;
        TPlayerKey Key;
    };

    TClient();
    virtual ~TClient();
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // --- Events ---
    TPlayerEvent OnPlayer;
    TSenderEvent OnAdmin;
    TErrorEvent OnError;
    TStatusEvent OnStatus;
    TRoomEvent OnRoom;
    TPlayerRoomChangeEvent OnPlayerRoomChange;
    TSenderEvent OnPasswordChanged;
    TSenderEvent OnRoomsSaved;
    TPlayerStatsEvent OnPlayerStats;
    // The session has ended (see the class comment); raised once, after OnStatus 5.
    TSenderEvent OnEnded;

    // --- Virtual operations ---
    virtual void OpenVoiceChannels() = 0;
    virtual void OpenVoiceChannel(PlayerId player) = 0;
    virtual void CloseVoiceChannel(PlayerId player) = 0;
    virtual void CloseVoiceChannels() = 0;
    virtual void DoDisconnect();
    // One frame from the capture pipeline, which has cleaned, measured, gated and scaled it:
    // when frame.Sent the session codes it and sends it (the loopback plays it back later),
    // otherwise it sends nothing (the loopback keeps a silent slot). Returns true when sent.
    virtual bool SendVoice(const TCapturedFrame& frame) = 0;
    // buffer: owned by the session, valid until the next call; nullptr with byteCount 0 when
    // there is nothing to play.
    virtual void GetPlayback(const std::int16_t*& buffer, int& byteCount, TPlayerSet& talking) = 0;
    // Hands the voice of the others to feed as it arrives, instead of mixing it in GetPlayback
    // (which then plays nothing and reports who the feed heard); nullptr goes back to the
    // session's own buffers. The feed must outlive the session or be taken back first. False
    // when the session has no such voice (the loopback).
    virtual bool SetVoiceFeed(TVoiceFeed* feed) { return feed == nullptr; }
    virtual void ChangeRoom(RoomId room) = 0;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void ProcessMessages() = 0;
    virtual void CreateRoom(const std::string& name) = 0;
    virtual void DeleteRoom(RoomId room) = 0;
    virtual void KickPlayer(PlayerId player) = 0;
    virtual void ChangePassword(const std::string& newPassword) = 0;
    virtual void ChangeAdminPassword(const std::string& newPassword) = 0;
    virtual void AdminLogin(const std::string& password) = 0;
    virtual void RequestPlayerStats(PlayerId player) = 0;
    virtual void SaveServerRooms() = 0;

    // --- Notification operations (called by the concrete sessions) ---
    void PlayerJoined(PlayerId player, RoomId room, const std::string& name);
    void PlayerLeft(PlayerId player);
    void RoomCreated(RoomId room, const std::string& name);
    void RoomDeleted(RoomId room);
    void AdminGranted();
    void ReportError(int code, const std::string& text);
    void ReportStatus(int state, const std::string& text);
    void PasswordChanged();
    void RoomsSaved();
    void PlayerStatsReceived(const TPlayerStatsReply& stats);

    // --- Bookkeeping (raise EOrvaneError on inconsistent input) ---
    void DoAddPlayer(PlayerId player, RoomId room, const std::string& name);
    int DoAddRoom(RoomId room, const std::string& name);
    void DoChangeRoom(PlayerId player, RoomId newRoom);
    void DoDeletePlayer(PlayerId player);
    void DoDeleteRoom(RoomId room);

    // --- Queries (positions are 0-based) ---
    int PlayerCount() const;
    TPlayerKey PlayerKey(int i) const;
    std::string PlayerName(int i) const;
    RoomId PlayerRoom(int i) const;
    int FindPlayer(PlayerId player) const;
    std::string PlayerNameById(PlayerId player) const;
    TPlayerSet PlayersInRoom(RoomId room) const;
    int RoomCount() const;
    RoomId RoomIdAt(int i) const;
    std::string RoomName(int i) const;
    int FindRoom(RoomId room) const;
    std::string RoomNameById(RoomId room) const;

    // --- The speaker's volume: 0 <= x <= 2 gives OutputGain 10^(x - 1); else unchanged.
    void SetOutputVolume(double x);

    // --- The listener's own volume per player: applied to that player's voice before the mix,
    // on this computer only; nothing of it reaches the server. A player who joins starts at
    // 1.0 and not muted, so an id handed on to someone else does not carry the setting over.
    static constexpr double MaxPlayerGain = 2.0;
    // gain is clipped to 0..MaxPlayerGain; a value that is not a number is ignored.
    void SetPlayerGain(PlayerId player, double gain);
    void SetPlayerMuted(PlayerId player, bool muted);
    double PlayerGain(PlayerId player) const { return playerGain_[player]; }
    bool PlayerMuted(PlayerId player) const { return mutedPlayers_.Contains(player); }
    // The factor the player's voice is mixed with: 0 when muted.
    float PlaybackGain(PlayerId player) const {
        return mutedPlayers_.Contains(player) ? 0.0f : playerGain_[player];
    }

    // --- Fields (public: the owner reads them directly, on its own thread) ---
    std::vector<TRoomEntry> Rooms;
    std::vector<TPlayerEntry> Players;
    bool IsAdmin = false;
    bool Destroying = false;
    bool Connected = false;
    // Why the session ended; set before OnStatus 5 of the end, None until then.
    TEndReason EndReason = TEndReason::None;
    PlayerId OwnPlayerId = 0;
    RoomId OwnRoomId = 0;
    std::string ServerName;
    std::int32_t SampleRate = 0;
    std::int32_t BitsPerSample = 0;
    std::int32_t FrameBytes = 0;
    double OutputGain = 1.0;

  protected:
    // First step of destruction: sets Destroying and, if still connected, runs the
    // (virtual) DoDisconnect. Every concrete destructor calls it before releasing anything.
    void BeginDestroy();

    // The common first step of SendVoice: when the frame is to be sent, exactly FrameBytes/2
    // samples of it into encoderInput. A frame shorter than that is never read past its end:
    // the rest is zero (silence). Returns false (nothing written) when it is not to be sent.
    bool PrepareVoiceFrame(const TCapturedFrame& frame, std::int16_t* encoderInput) const;

  private:
    // Cleared when the object is destroyed. An event handler may end the session and its owner
    // free it (e.g. the program ending in a nested event loop), so an operation that still has
    // work to do after raising an event holds a copy and stops when the session is gone.
    std::shared_ptr<bool> alive_;

    void ResetPlayerGain(PlayerId player);

    std::array<float, 256> playerGain_;
    TPlayerSet mutedPlayers_;
};

}  // namespace orvane
