#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/Playout.h"
#include "audio/device/SoundRoute.h"
#include "session/Client.h"
#include "session/Reconnect.h"
#include "session/VoiceLoop.h"
#include "session/VoiceSettings.h"
#include "util/Defaults.h"

namespace orvane {
class TTcpClient;
}

namespace orvane::ui {

// Owns the one session and the sound devices and runs the audio loop; turns the session's
// events into signals. A session that reports its end (OnStatus 5) is set aside at once
// (HasSession is false from then on) and freed once no call into it is on the stack: after the
// connect or the frame that ended it has returned, or from a posted call when its end came from
// elsewhere (OnEnded). The network session's notice that a frame is waiting arrives as a
// queued call of ProcessMessages.
//
// The two calls that wait on the server never run on the GUI thread. A server session's
// Connect runs on a thread of its own while StartServer keeps the GUI's events flowing (the
// window paints, the push key, the tray and the menus work, Cancel is heard); the attempt's
// reports reach the signals on the GUI thread, in the order the session made them, and
// "Connected" only once the attempt's thread is done with the session. A server session's
// leave (Disconnect, EndForClose, EndForStop) is handed with the session to a thread that
// waits for the server and frees it; its reports arrive the same way. Nothing else of the
// session is touched off the GUI thread.
//
// A session that ends by itself (kicked, the server gone, the connection lost) says why
// (sessionEnded); after the ends that call for it, the controller connects again on its own
// (TReconnectPolicy) with the same name, server and password, back into the room the user was
// in, until it succeeds, the server refuses, or the user cancels or connects elsewhere.
class TSessionController : public QObject {
    Q_OBJECT

  public:
    static constexpr std::uint16_t DefaultPort = DefaultServerPort;
    static constexpr int TimerIntervalMs = 250;

    explicit TSessionController(TSoundBackend& backend, QObject* parent = nullptr);
    ~TSessionController() override;

    // The session, once connected: none while an attempt's Connect runs on its thread.
    TClient* Session() const { return connecting_ ? nullptr : session_.get(); }
    bool HasSession() const { return session_ != nullptr; }
    bool IsConnected() const { return session_ && session_->Connected && !connecting_; }
    // True while a server attempt's Connect runs (its reports come from inside it).
    bool Connecting() const { return connecting_ != nullptr; }
    // True while an attempt of the automatic reconnect runs.
    bool Reconnecting() const { return connecting_ != nullptr && automatic_; }
    // True while the automatic reconnect waits for its next attempt or runs one.
    bool ReconnectActive() const { return reconnect_.Active(); }
    const TReconnectPolicy& ReconnectPolicy() const { return reconnect_; }
    // [Connection] Reconnect=; switching it off cancels a waiting reconnect.
    void SetReconnect(bool on) { reconnect_.SetEnabled(on); }
    bool ReconnectEnabled() const { return reconnect_.Enabled(); }
    // Ends a running attempt at once (its session reports state 5 without an error) and stops
    // the automatic reconnect. No effect on a connected session.
    void CancelConnect();
    // The last attempt ended by CancelConnect, Disconnect or the program's end.
    bool AttemptCancelled() const { return attemptCancelled_; }
    // The last attempt reached its server: it connected, or the server answered (a refused
    // login, a full server, no common codec); false when nothing answered at that address.
    bool AttemptReachedServer() const { return attemptReached_; }
    // Server sessions still leaving on their own threads.
    int LeavesRunning();
    // Waits (on the GUI thread, without events) until every leave has ended.
    void JoinLeaves();

    // A descriptor that, once readable, cuts a running connect short and makes the leave quick
    // (see TTcpClient::SetAbortFd); given to every server session made from now on.
    void SetAbortFd(int fd) { abortFd_ = fd; }

    // One attempt at a server session, made by the user: stops a waiting reconnect first.
    // Returns when the attempt has ended, the GUI's events handled meanwhile. False when it
    // failed or was cancelled: the attempt's session is gone again, its errors and status have
    // been reported through the signals.
    bool StartServer(const std::string& name, const std::string& host, const std::string& password,
                     std::uint16_t port = DefaultPort);
    void StartLoopBack(const std::string& playerName = "Test player");
    // Takes over a session made elsewhere (tests), binds it and connects it.
    // Drops it when a session is running already.
    void StartSession(std::unique_ptr<TClient> session);
    // Takes over a session made elsewhere that needs no Connect (the fuzz target, tools): binds
    // its events; the caller then brings it into the connected state. Drops it when a session
    // is running or connecting already.
    void AdoptSession(std::unique_ptr<TClient> session);

    // Leaves the session. While its Connect runs (a nested event loop of a report), the
    // attempt is abandoned instead: StartServer ends it when Connect has returned.
    void Disconnect();
    // Leaves and frees the session for the program's end (or abandons a running attempt as
    // Disconnect does); never raises.
    void EndForClose();
    // As EndForClose, for a program that has to end at once: the leave waits about a second
    // for the server, not 25 s.
    void EndForStop();

    // Pushes the setup into the session and opens capture and playback. A device error
    // raises (or, when the sound system is left to the route's sound thread, comes as
    // exceptionRaised once it answers) and leaves the session connected without (some) audio.
    // lowDelay picks the low-delay route (before the ring); a session or a sound system without
    // it plays through the usual route.
    void StartSessionAudio(const TVoiceSettings& voice, bool useDirectX, bool lowDelay = false);
    void StopAudio();
    // While the session's audio runs these apply at once: its devices open anew for the same
    // session. A device error is handled as at StartSessionAudio.
    void ChangeDevices(const std::string& input, const std::string& output);
    void SetLowDelay(bool on);

    // --- live settings; each applies at once, to the capture pipeline or the session ---
    void SetInputLevel(int position);
    void SetSpeakerLevel(int position);
    void ApplyActivationLevel(int position);
    void SetPushToTalk(bool on);
    void SetBoost(bool on);
    void SetNormalize(bool on);
    void SetMicMuted(bool on) { route_.Pipeline().SetMuted(on); }
    void SetSpeakerMuted(bool on) {
        loop_.SpeakerMuted = on;
        route_.SetSpeakerMuted(on);
    }
    void SetTalkKey(std::uint16_t key) {
        talkKey_ = key;
        TalkKeyChanged();
    }
    std::uint16_t TalkKey() const { return talkKey_; }
    std::function<bool(std::uint16_t key)> IsKeyDown;
    // A key went down or up: the gate, which runs where the microphone's periods arrive, learns
    // whether the push-to-talk key is held.
    void TalkKeyChanged();
    // Noise suppression of each captured period before it is measured and sent; switching it
    // on starts the noise estimate afresh.
    void SetDenoise(bool on) { route_.Pipeline().SetDenoise(on); }
    bool Denoise() const { return route_.Pipeline().Denoise(); }
    // Echo cancellation (for a user on speakers), from the next period on.
    void SetEchoCancel(bool on) { route_.Pipeline().SetEchoCancel(on); }
    bool EchoCancel() const { return route_.Pipeline().EchoCancel(); }
    TCapturePipeline& Pipeline() { return route_.Pipeline(); }
    // The listener's own volume for a player of the current session (local only).
    void SetPlayerVolume(PlayerId player, int percent, bool muted);

    // The audio loop: one processed frame (or none, from the timer) through the session.
    void ACMInBufferFull(const TCapturedFrame* frame);
    // One frame as captured, run through the pipeline here (a device without one, tests).
    void ACMInBufferFull(const std::int16_t* data, int size);
    void TimerTimer();
    // The session's notice that frames are waiting: may be called from any thread. Frames are
    // handled one per notice and never from inside the handling of another one: a notice that
    // arrives while a frame's handlers run (a nested event loop) waits until they returned.
    void PostSessionData();

    bool UseDirectXActive() const { return route_.Playback() == TPlaybackKind::Ring; }
    bool LowDelayActive() const { return route_.Playback() == TPlaybackKind::LowDelay; }
    // The low-delay route's current playout delay in ms; -1 on the other routes.
    int PlayoutDelayMs() const {
        const TLowDelayPlayout* playout = route_.Playout();
        return playout ? playout->DelayMs() : -1;
    }
    TLowDelayPlayout* Playout() { return route_.Playout(); }
    // The sound devices: device choice, capture and playback, fall-back to the default device.
    TSoundRoute& Route() { return route_; }
    QTimer& Timer() { return timer_; }

  signals:
    void playerEvent(orvane::TPlayerAction action, orvane::PlayerId player, orvane::RoomId room,
                     const std::string& name);
    void roomEvent(orvane::TRoomAction action, orvane::RoomId room, const std::string& name);
    void playerRoomChanged(orvane::PlayerId player, orvane::RoomId oldRoom, orvane::RoomId newRoom);
    void adminGranted();
    void errorReported(int code, const std::string& text);
    void statusChanged(int state, const std::string& text);
    void passwordChanged();
    void roomsSaved();
    // Only for a player the session still lists.
    void playerStats(const std::string& name, const orvane::TPlayerStatsReply& stats, bool isAdmin);
    void talkIcons(const orvane::TPlayerSet& talking, orvane::RoomId room);
    // After each captured frame: the level the voice controls measured, the threshold it was
    // held against and whether the frame was sent.
    void levelMeasured(int level, int activationLevel, bool sent);
    // An exception that left a session call made from an event of ours.
    void exceptionRaised(const QString& text);
    // A connected server session has ended; reason says why (Left for the user's own leave).
    // When a reconnect follows, ReconnectActive is true already while this is heard, and
    // reconnectWaiting comes next.
    void sessionEnded(orvane::TEndReason reason);
    // The automatic reconnect waits delayMs before its next attempt.
    void reconnectWaiting(int delayMs);
    // The automatic reconnect is back: the session is connected (statusChanged 3 came first);
    // the owner starts its audio as after its own connect.
    void reconnected();
    // The automatic reconnect has given up (the server refused) or was cancelled.
    void reconnectStopped();

  private:
    // After a frame went through the loop: the meter and the talk icons.
    void FrameDone(const TVoiceFrame& frame, TClient* session);
    // A leave (or a freeing) running on a thread of its own.
    struct TLeave {
        std::thread Thread;
        std::mutex Lock;
        TTcpClient* Session = nullptr;  // while it is alive; under Lock
        bool Done = false;              // under Lock
    };
    // What an attempt or a leave reports from its thread, delivered on the GUI thread in order.
    struct TReport {
        enum { Status, Error } Kind;
        int Code;
        std::string Text;
        std::uint64_t Attempt;  // the attempt it belongs to; 0 for a leave
    };

    bool Attempt(const std::string& name, const std::string& host, const std::string& password,
                 std::uint16_t port);
    void Queue(TReport report);
    void DeliverReports();
    void Deliver(const TReport& report);
    // Hands the session to a thread that leaves the server (when connected) and frees it.
    void LeaveInBackground(std::unique_ptr<TClient> session);
    void ReapLeaves();
    void OnSessionEnded(TEndReason reason);
    void ReconnectTick();
    void StopReconnect();
    // The session calls may go to: none while an attempt's Connect runs on its thread.
    TClient* Live() const { return Session(); }
    void AttachSession(TClient& session);
    // Sets the session aside when it has ended; it is no longer ours to use.
    void Retire(TClient& session);
    // Frees the sessions set aside, unless a call into one is still on the stack (a connect or
    // a frame's handling: they call this again when they return).
    void FreeEnded();
    void ProcessSessionData();
    void Report(const std::exception& e);

    QTimer timer_;
    TVoiceLoop loop_;
    // After the loop, which plays through it: goes first. It holds the session's voice feed
    // until Stop, which runs before any session is set aside.
    TSoundRoute route_;
    std::unique_ptr<TClient> session_;
    std::vector<std::unique_ptr<TClient>> ended_;  // set aside, to be freed by FreeEnded
    TTcpClient* connecting_ = nullptr;             // the attempt whose Connect is on the stack
    bool abandon_ = false;  // the attempt is to end once its Connect returned
    bool stopping_ = false;
    bool dispatching_ = false;  // a frame's handlers are running
    bool noticeHeld_ = false;   // a notice came meanwhile
    int abortFd_ = -1;
    bool automatic_ = false;  // the running attempt is the reconnect's
    bool attemptCancelled_ = false;
    std::uint64_t attemptSerial_ = 0;  // numbers the attempts; reports of older ones are dropped
    int attemptError_ = 0;             // the last error code of the running attempt
    bool attemptReached_ = false;
    std::string heldConnected_;  // state 3 of the running attempt, reported after it
    bool heldConnectedSeen_ = false;
    std::mutex reportLock_;
    std::vector<TReport> reports_;  // under reportLock_
    std::vector<std::unique_ptr<TLeave>> leaves_;
    // What the reconnect needs: the last attempt's target and the room the user was in.
    struct {
        std::string Name, Host, Password;
        std::uint16_t Port = DefaultPort;
        RoomId Room = 0;
        std::string RoomName;
    } target_;
    TReconnectPolicy reconnect_;
    QTimer reconnectTimer_;
    std::uint16_t talkKey_ = 123;
};

}  // namespace orvane::ui
