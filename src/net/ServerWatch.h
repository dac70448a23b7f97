#pragma once

#include <cstdint>
#include <limits>

namespace orvane {

// Notices a server that has gone silent while the control connection still looks open (a stopped
// server process, whose system still acknowledges TCP; a path that drops everything). The session's
// own traffic is the sign of life: every valid datagram from the server's address and UDP port
// counts (voice, its handshake requests, the replies to ours; nothing from another port), and while
// nothing else arrives a handshake request goes out every HelloEveryMs, which a live server
// answers. After SilentAfterMs without a valid datagram the server counts as not answering. Times
// are milliseconds on any steady clock; the class keeps no clock of its own, so tests drive it.
class TServerWatch {
  public:
    static constexpr std::int64_t HelloEveryMs = 3000;
    static constexpr std::int64_t SilentAfterMs = 15000;

    static constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

    enum class TAction { None, SendHello, Silent };

    // Starts watching at now, as if the server had just been heard.
    void Start(std::int64_t now) {
        lastHeard_ = lastHello_ = now;
        started_ = true;
        silent_ = false;
    }
    bool Started() const { return started_; }
    void Heard(std::int64_t now) {
        if (now > lastHeard_) lastHeard_ = now;
    }
    // What to do at now: Silent once (and None from then on), SendHello when a request is due.
    TAction Tick(std::int64_t now) {
        if (!started_ || silent_) return TAction::None;
        if (now - lastHeard_ >= SilentAfterMs) {
            silent_ = true;
            return TAction::Silent;
        }
        // Only while the server is quiet: a busy session needs no request of its own.
        if (now - lastHeard_ >= HelloEveryMs && now - lastHello_ >= HelloEveryMs) {
            lastHello_ = now;
            return TAction::SendHello;
        }
        return TAction::None;
    }
    // The next time Tick may have something to do (for a driver that sleeps until then): the
    // silence, or the next request while the server stays quiet; Never before the start and
    // after the silence.
    std::int64_t NextDue() const {
        if (!started_ || silent_) return Never;
        const std::int64_t hello =
            (lastHeard_ > lastHello_ ? lastHeard_ : lastHello_) + HelloEveryMs;
        const std::int64_t silent = lastHeard_ + SilentAfterMs;
        return hello < silent ? hello : silent;
    }

  private:
    std::int64_t lastHeard_ = 0;
    std::int64_t lastHello_ = 0;
    bool started_ = false;
    bool silent_ = false;
};

}  // namespace orvane
