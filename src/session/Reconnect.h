#pragma once

#include <cstdint>
#include <string>

#include "session/Types.h"

namespace orvane {

class TClient;

// The user's words for why a session ended, for the status bar and the one message about it;
// "" for an end the user asked for (or none).
std::string EndReasonText(TEndReason reason);

// The pause before the next attempt, as the status bar shows it: "Reconnecting in 4 s...".
std::string ReconnectWaitText(int delayMs);

// When the session ends by itself, the owner comes back on its own: after a lost connection, a
// server that shut down or restarted, or one that stopped answering; never after a kick or the
// user's own leave. Attempts follow with growing pauses (1, 2, 4, 8, 16, then 30 s each) until
// one succeeds, the server refuses the login (a wrong password, a full server, any answer of
// the server's own), or the user cancels. A plain clock in milliseconds is passed in, so tests
// drive it without waiting.
class TReconnectPolicy {
  public:
    static constexpr int FirstDelayMs = 1000;
    static constexpr int MaxDelayMs = 30000;

    enum class TState { Idle, Waiting, Attempting };

    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }

    // A connected session has ended. Returns true when an attempt is now scheduled.
    bool SessionEnded(TEndReason reason, std::int64_t now);
    // The attempt started at Due failed; errorCode is the last OnError code it reported (0 when
    // none). Returns true when another attempt is scheduled.
    bool AttemptFailed(int errorCode, std::int64_t now);
    // The attempt succeeded (or the user connected by hand): the pauses start afresh.
    void Connected();
    // The user cancels, leaves or connects elsewhere: no attempt from now on.
    void Cancel();

    // True once when the pause is over: the owner starts the attempt now.
    bool Due(std::int64_t now);

    TState State() const { return state_; }
    bool Active() const { return state_ != TState::Idle; }
    std::int64_t DueAt() const { return dueAt_; }
    // The pause before the scheduled attempt (valid while Waiting).
    int DelayMs() const { return delayMs_; }
    // Attempts made since the session ended.
    int Attempts() const { return attempts_; }

    // Whether an end calls for coming back, and whether a failed attempt's error leaves room
    // for another one.
    static bool ReconnectsAfter(TEndReason reason);
    static bool RetriesAfter(int errorCode);

  private:
    void Schedule(std::int64_t now);

    bool enabled_ = true;
    TState state_ = TState::Idle;
    std::int64_t dueAt_ = 0;
    int delayMs_ = 0;
    int attempts_ = 0;
};

// The room to change into after coming back: the one the user was in, found by name first (a
// restarted server may number its rooms anew), else by id; 0 when the user is there already
// or the room is gone.
RoomId RoomToRejoin(const TClient& session, RoomId wasRoom, const std::string& wasRoomName);

}  // namespace orvane
