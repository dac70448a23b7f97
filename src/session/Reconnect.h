#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "session/Types.h"

namespace orvane {

class TClient;

// The user's words for why a session ended, for the status bar and the one message about it;
// "" for an end the user asked for (or none).
std::string EndReasonText(TEndReason reason);

// The pause before the next attempt in whole seconds (at least one), as the status bar shows
// it: "Reconnecting in 4 s...".
std::string ReconnectWaitText(int delayMs);

// When the session ends by itself, the owner comes back on its own: after a lost connection, a
// server that shut down or restarted, or one that stopped answering; never after a kick or the
// user's own leave. Attempts follow with growing pauses (1, 2, 4, 8, 16, then 30 s each) until
// one succeeds, the server refuses the login (a wrong password, a full server, any answer of
// the server's own), or the user cancels.
//
// A session that ends within ShortSessionMs of a login the reconnect made counts as one more
// failed attempt: against a server that drops every session right after the login the pauses
// keep growing instead of starting at one second each time. A session that lived longer starts
// them afresh. Each pause is spread at random by up to Spread either way, so that the clients
// of a server that went down do not all come back in the same second.
//
// A plain clock in milliseconds and the random numbers are passed in, so tests drive it
// without waiting and see the same pauses each run.
class TReconnectPolicy {
  public:
    static constexpr int FirstDelayMs = 1000;
    static constexpr int MaxDelayMs = 30000;
    // Longer than the 15 s in which the session notices a server that stopped answering, so a
    // server that takes the login and then falls silent also sees growing pauses; far shorter
    // than a session anyone talks in.
    static constexpr int ShortSessionMs = 20000;
    static constexpr double Spread = 0.2;

    // A number in [0, 1) for each pause; 0.5 gives the pause without spread.
    using TRandom = std::function<double()>;

    // Without a source of its own it draws from a generator seeded at random.
    explicit TReconnectPolicy(TRandom random = {});

    enum class TState { Idle, Waiting, Attempting };

    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }

    // A connected session has ended. Returns true when an attempt is now scheduled.
    bool SessionEnded(TEndReason reason, std::int64_t now);
    // The attempt started at Due failed; errorCode is the last OnError code it reported (0 when
    // none). Returns true when another attempt is scheduled.
    bool AttemptFailed(int errorCode, std::int64_t now);
    // The attempt succeeded at now: logged in. How long this session then lives decides
    // whether its end starts the pauses afresh.
    void Connected(std::int64_t now);
    // The user cancels, leaves or connects elsewhere: no attempt from now on, and the next
    // end starts the pauses afresh.
    void Cancel();

    // True once when the pause is over: the owner starts the attempt now.
    bool Due(std::int64_t now);

    TState State() const { return state_; }
    bool Active() const { return state_ != TState::Idle; }
    std::int64_t DueAt() const { return dueAt_; }
    // The pause before the scheduled attempt, spread included (valid while Waiting).
    int DelayMs() const { return delayMs_; }
    // The same pause without its spread: 1000, 2000, 4000 ... 30000.
    int NominalDelayMs() const { return nominalMs_; }
    // Attempts made since the last session that lived longer than ShortSessionMs (or since
    // the user's own connect).
    int Attempts() const { return attempts_; }

    // Whether an end calls for coming back, and whether a failed attempt's error leaves room
    // for another one.
    static bool ReconnectsAfter(TEndReason reason);
    static bool RetriesAfter(int errorCode);

  private:
    void Schedule(std::int64_t now);
    void Restart();

    TRandom random_;
    bool enabled_ = true;
    TState state_ = TState::Idle;
    std::int64_t dueAt_ = 0;
    int delayMs_ = 0;
    int nominalMs_ = 0;  // 0: the next pause is the first
    int attempts_ = 0;
    bool loggedIn_ = false;  // the reconnect's own login, at loginAt_
    std::int64_t loginAt_ = 0;
};

// The room to change into after coming back: the one the user was in, found by name first (a
// restarted server may number its rooms anew), else by id; 0 when the user is there already
// or the room is gone.
RoomId RoomToRejoin(const TClient& session, RoomId wasRoom, const std::string& wasRoomName);

}  // namespace orvane
