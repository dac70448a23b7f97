/*
 * Decides whether a session that ended by itself is reconnected and how long to wait first, and
 * supplies the texts about it. The owner reports in order: SessionEnded or AttemptFailed schedules
 * a pause, Due turns Waiting into Attempting once the clock reaches dueAt_, and Connected or
 * Cancel returns to Idle. nominalMs_ and attempts_ carry the backoff across attempts until Restart
 * clears them.
 */
#include "session/Reconnect.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "session/Client.h"
#include "util/Errors.h"

namespace orvane {

std::string EndReasonText(TEndReason reason) {
    switch (reason) {
        case TEndReason::Kicked:
            return "You were removed from the server (kicked)";
        case TEndReason::ServerClosed:
            return "The server shut down or restarted";
        case TEndReason::ConnectionLost:
            return "The connection to the server was lost";
        case TEndReason::ServerSilent:
            return "The server is not answering";
        case TEndReason::None:
        case TEndReason::Left:
            break;
    }
    return {};
}

std::string ReconnectWaitText(int delayMs) {
    // Rounds to the nearest second, with at least one: 1499 ms shows 1 s, 2500 ms shows 3 s, and 0
    // shows 1 s.
    return "Reconnecting in " + std::to_string(std::max(1, (delayMs + 500) / 1000)) + " s...";
}

TReconnectPolicy::TReconnectPolicy(TRandom random) : random_(std::move(random)) {
    if (random_) return;
    // The engine sits behind a shared_ptr, so every copy of the std::function draws from one
    // sequence rather than from its own copy of the state.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    random_ = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

bool TReconnectPolicy::ReconnectsAfter(TEndReason reason) {
    return reason == TEndReason::ServerClosed || reason == TEndReason::ConnectionLost ||
           reason == TEndReason::ServerSilent;
}

bool TReconnectPolicy::RetriesAfter(int errorCode) {
    // The server's own answers (-1 .. -999: refused login, full, unsupported version) and a
    // codec it does not offer stay the same however often the client asks.
    if (errorCode < 0 && errorCode > errors::ClientFailure) return false;
    // Zero, positive codes and codes at or below errors::ClientFailure are retried, except
    // NoCommonCodec.
    return errorCode != errors::NoCommonCodec;
}

void TReconnectPolicy::SetEnabled(bool on) {
    enabled_ = on;
    if (!on) Cancel();
}

bool TReconnectPolicy::SessionEnded(TEndReason reason, std::int64_t now) {
    // A session the reconnect brought back that ended soon after its login is one more failed
    // attempt: the pauses go on growing from where they were.
    const bool brief = loggedIn_ && now - loginAt_ < ShortSessionMs;
    loggedIn_ = false;
    // Only a session that lived long enough resets the backoff. After a brief session, nominalMs_
    // keeps its value and Schedule doubles it.
    if (!brief) Restart();
    if (!enabled_ || !ReconnectsAfter(reason)) {
        Cancel();
        return false;
    }
    Schedule(now);
    return true;
}

bool TReconnectPolicy::AttemptFailed(int errorCode, std::int64_t now) {
    // A failure reported after Cancel or Connected changes nothing.
    if (state_ != TState::Attempting) return false;
    if (!RetriesAfter(errorCode)) {
        Cancel();
        return false;
    }
    Schedule(now);
    return true;
}

void TReconnectPolicy::Connected(std::int64_t now) {
    state_ = TState::Idle;
    loggedIn_ = true;
    loginAt_ = now;
}

void TReconnectPolicy::Cancel() {
    state_ = TState::Idle;
    loggedIn_ = false;
    Restart();
}

void TReconnectPolicy::Restart() {
    attempts_ = 0;
    nominalMs_ = 0;
    delayMs_ = 0;
}

bool TReconnectPolicy::Due(std::int64_t now) {
    // Leaving Waiting makes this true once per pause, and each attempt is counted here.
    if (state_ != TState::Waiting || now < dueAt_) return false;
    state_ = TState::Attempting;
    ++attempts_;
    return true;
}

void TReconnectPolicy::Schedule(std::int64_t now) {
    // The nominal pause goes 1000, 2000, 4000, 8000, 16000, and then 32000 is held to 30000.
    nominalMs_ = nominalMs_ == 0 ? FirstDelayMs : std::min(nominalMs_ * 2, MaxDelayMs);
    // A draw outside [0, 1] is held to its edge, so the pause never leaves the spread.
    const double drawn = random_();
    // A NaN draw fails the >= test and counts as 0.
    const double r = drawn >= 0.0 ? std::min(drawn, 1.0) : 0.0;
    // The factor runs from 0.8 at r = 0, through 1.0 at r = 0.5, to 1.2 at r = 1, so a nominal
    // 4000 ms becomes 3200..4800 ms.
    delayMs_ = static_cast<int>(std::lround(nominalMs_ * (1.0 + Spread * (2.0 * r - 1.0))));
    dueAt_ = now + delayMs_;
    state_ = TState::Waiting;
}

RoomId RoomToRejoin(const TClient& session, RoomId wasRoom, const std::string& wasRoomName) {
    RoomId target = 0;
    for (const auto& room : session.Rooms)
        if (!wasRoomName.empty() && room.Name == wasRoomName) {
            target = room.Id;
            break;
        }
    if (target == 0 && wasRoom != 0 && session.FindRoom(wasRoom) >= 0) target = wasRoom;
    // A name match wins over the id. Either way, a target equal to the session's current room
    // gives 0, so no change is made.
    return target == session.OwnRoomId ? 0 : target;
}

}  // namespace orvane
