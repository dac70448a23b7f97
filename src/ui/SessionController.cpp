#include "ui/SessionController.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "audio/LoopBackClient.h"
#include "net/TcpClient.h"
#include "util/Errors.h"

namespace orvane::ui {
namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Unbind(TClient& s) {
    s.OnPlayer = nullptr;
    s.OnAdmin = nullptr;
    s.OnError = nullptr;
    s.OnStatus = nullptr;
    s.OnRoom = nullptr;
    s.OnPlayerRoomChange = nullptr;
    s.OnPasswordChanged = nullptr;
    s.OnRoomsSaved = nullptr;
    s.OnPlayerStats = nullptr;
    s.OnEnded = nullptr;
}

// How long the program's end waits for leaves still running before it cuts them short.
constexpr int LeaveGraceMs = 1000;

}  // namespace

TSessionController::TSessionController(TSoundBackend& backend, QObject* parent)
    : QObject(parent),
      // The devices' service threads queue a pump on the GUI thread.
      route_(
          [this] {
              QMetaObject::invokeMethod(
                  this,
                  [this] {
                      try {
                          route_.Pump();
                      } catch (const std::exception& e) {
                          Report(e);
                      }
                  },
                  Qt::QueuedConnection);
          },
          // A sound system that may wait on a sound server is never called from this thread.
          backend, backend.MayWait()) {
    loop_.OnException = [this](const std::exception& e) { Report(e); };
    loop_.SetCaptureProcessor(&route_.Pipeline());
    route_.OnCaptured = [this](const TCapturedFrame& frame) {
        try {
            ACMInBufferFull(&frame);
        } catch (const std::exception& e) {
            Report(e);
        }
    };
    // The microphone is open but delivers nothing: the others are heard on the speaker's clock.
    route_.OnFrameDue = [this] {
        try {
            ACMInBufferFull(static_cast<const TCapturedFrame*>(nullptr));
        } catch (const std::exception& e) {
            Report(e);
        }
    };
    timer_.setInterval(TimerIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        try {
            TimerTimer();
        } catch (const std::exception& e) {
            Report(e);
        }
    });
    timer_.start();
    reconnectTimer_.setInterval(250);
    connect(&reconnectTimer_, &QTimer::timeout, this, &TSessionController::ReconnectTick);
}

TSessionController::~TSessionController() {
    // Whoever listened may be half destroyed by now.
    blockSignals(true);
    reconnect_.Cancel();
    EndForClose();
    try {
        StopAudio();
    } catch (...) {
    }
    // Gone with us while its Connect is still on the stack (it was abandoned above): freeing it
    // would pull the object from under that call, so it is left alone.
    if (connecting_) {
        (void)session_.release();
        for (auto& ended : ended_) (void)ended.release();
        return;
    }
    dispatching_ = false;
    FreeEnded();
    session_.reset();
    JoinLeaves();
}

void TSessionController::Report(const std::exception& e) {
    emit exceptionRaised(QString::fromLocal8Bit(e.what()));
}

void TSessionController::Retire(TClient& session) {
    if (session_.get() != &session) return;
    // The session takes its voices back from the route before it is set aside.
    StopAudio();
    loop_.SetSession(nullptr);
    ended_.push_back(std::move(session_));
}

void TSessionController::FreeEnded() {
    if (connecting_ || dispatching_) return;
    auto ended = std::move(ended_);
    ended_.clear();
    for (auto& session : ended) {
        try {
            session.reset();
        } catch (...) {
        }
    }
}

void TSessionController::AttachSession(TClient& s) {
    s.OnPlayer = [this](TPlayerAction action, PlayerId player, RoomId room,
                        const std::string& name) { emit playerEvent(action, player, room, name); };
    s.OnRoom = [this](TRoomAction action, RoomId room, const std::string& name) {
        emit roomEvent(action, room, name);
    };
    s.OnPlayerRoomChange = [this](PlayerId player, RoomId from, RoomId to) {
        emit playerRoomChanged(player, from, to);
    };
    s.OnAdmin = [this](TClient&) { emit adminGranted(); };
    s.OnError = [this](int code, const std::string& text) { emit errorReported(code, text); };
    s.OnStatus = [this, &s](int state, const std::string& text) {
        if (state != ssDisconnected) {
            emit statusChanged(state, text);
            return;
        }
        // An end after the connect (a failed attempt has no reason): remember where the user
        // was, for the way back.
        const bool ended = s.EndReason != TEndReason::None && session_.get() == &s;
        const TEndReason reason = s.EndReason;
        if (ended) {
            target_.Room = s.OwnRoomId;
            target_.RoomName = s.RoomNameById(s.OwnRoomId);
        }
        Retire(s);
        emit statusChanged(state, text);
        if (ended) OnSessionEnded(reason);
    };
    // After OnStatus 5, from wherever the end came: free it once that call has returned.
    s.OnEnded = [this](TClient&) {
        QMetaObject::invokeMethod(this, &TSessionController::FreeEnded, Qt::QueuedConnection);
    };
    s.OnPasswordChanged = [this](TClient&) { emit passwordChanged(); };
    s.OnRoomsSaved = [this](TClient&) { emit roomsSaved(); };
    s.OnPlayerStats = [this](const TPlayerStatsReply& stats) {
        if (!session_) return;
        const int i = session_->FindPlayer(stats.PlayerId);
        if (i < 0) return;
        emit playerStats(session_->PlayerName(i), stats, session_->IsAdmin);
    };
}

bool TSessionController::StartServer(const std::string& name, const std::string& host,
                                     const std::string& password, std::uint16_t port) {
    if (session_ || connecting_ || stopping_) return false;
    StopReconnect();
    target_.Room = 0;
    target_.RoomName.clear();
    return Attempt(name, host, password, port);
}

bool TSessionController::Attempt(const std::string& name, const std::string& host,
                                 const std::string& password, std::uint16_t port) {
    attemptReached_ = false;
    if (session_ || connecting_ || stopping_) return false;
    // A failure status sets the attempt aside; it is freed once its Connect has returned,
    // whatever the reports' nested event loops do meanwhile (Disconnect and EndForClose only
    // mark the attempt abandoned and cut it short).
    auto owned =
        std::make_unique<TTcpClient>(name, host, password, port, [this] { PostSessionData(); });
    TTcpClient* attempt = owned.get();
    attempt->SetAbortFd(abortFd_);
    target_.Name = name;
    target_.Host = host;
    target_.Password = password;
    target_.Port = port;
    session_ = std::move(owned);
    connecting_ = attempt;
    abandon_ = false;
    attemptCancelled_ = false;
    attemptError_ = 0;
    heldConnectedSeen_ = false;
    const std::uint64_t serial = ++attemptSerial_;
    AttachSession(*attempt);
    // Connect runs on a thread of its own; what it reports is queued and delivered here, in
    // order, by this thread's event loop.
    attempt->OnStatus = [this, serial](int state, const std::string& text) {
        Queue({TReport::Status, state, text, serial});
    };
    attempt->OnError = [this, serial](int code, const std::string& text) {
        Queue({TReport::Error, code, text, serial});
    };
    std::atomic<bool> done{false};
    std::thread worker([this, attempt, &done] {
        try {
            attempt->Connect();
        } catch (...) {
            // Connect reports its failures itself.
        }
        done.store(true, std::memory_order_release);
        // Wakes the loop below.
        QMetaObject::invokeMethod(
            this, [] {}, Qt::QueuedConnection);
    });
    // The GUI's events go on meanwhile: painting, the push key, the tray, the menus, Cancel.
    // (Not a QEventLoop: once the program is told to quit, those return at once; the quit
    // reaches the attempt through EndForStop or EndForClose, which cut it short.)
    while (!done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    DeliverReports();
    // Back on this thread alone: from now on the session raises its events here.
    AttachSession(*attempt);
    connecting_ = nullptr;
    bool ok = session_.get() == attempt && attempt->State() == ssConnected;
    // The server's own refusals (-1 .. -999) and the codec and command checks of its answers
    // all come from something that answered at that address.
    attemptReached_ = ok || (attemptError_ < 0 && attemptError_ > errors::ClientFailure) ||
                      attemptError_ == errors::NoCommonCodec ||
                      attemptError_ == errors::UnexpectedCommand;
    if (abandon_) attemptCancelled_ = true;
    if (ok && abandon_) {
        // Left (or told to stop) while connecting: leave now that it is safe.
        abandon_ = false;
        if (stopping_)
            EndForStop();
        else
            EndForClose();
        return false;
    }
    abandon_ = false;
    if (ok) {
        loop_.SetSession(attempt);
        if (heldConnectedSeen_) emit statusChanged(ssConnected, heldConnected_);
        // Frames that came while connecting are handled now (a notice may have been held).
        noticeHeld_ = false;
        PostSessionData();
    }
    if (!ok && session_.get() == attempt) Retire(*attempt);
    FreeEnded();
    return ok && session_.get() == attempt;
}

void TSessionController::Queue(TReport report) {
    bool first;
    {
        std::lock_guard g(reportLock_);
        first = reports_.empty();
        reports_.push_back(std::move(report));
    }
    if (first)
        QMetaObject::invokeMethod(this, &TSessionController::DeliverReports, Qt::QueuedConnection);
}

void TSessionController::DeliverReports() {
    // One at a time: a report's handler may open a box whose event loop delivers the next.
    for (;;) {
        TReport report;
        {
            std::lock_guard g(reportLock_);
            if (reports_.empty()) return;
            report = std::move(reports_.front());
            reports_.erase(reports_.begin());
        }
        Deliver(report);
    }
}

void TSessionController::Deliver(const TReport& report) {
    if (report.Attempt != attemptSerial_ || !connecting_) return;
    TTcpClient* attempt = connecting_;
    if (report.Kind == TReport::Error) {
        attemptError_ = report.Code;
        emit errorReported(report.Code, report.Text);
        return;
    }
    if (report.Code == ssConnected) {
        // Reported once the attempt's thread is done with the session.
        heldConnected_ = report.Text;
        heldConnectedSeen_ = true;
        return;
    }
    if (report.Code == ssDisconnected && session_.get() == attempt) Retire(*attempt);
    emit statusChanged(report.Code, report.Text);
}

void TSessionController::StartLoopBack(const std::string& playerName) {
    StartSession(std::make_unique<TLoopBackClient>(playerName));
}

void TSessionController::StartSession(std::unique_ptr<TClient> session) {
    if (session_ || connecting_ || !session) return;
    StopReconnect();
    TClient& s = *session;
    session_ = std::move(session);
    loop_.SetSession(&s);
    AttachSession(s);
    s.Connect();
}

void TSessionController::AdoptSession(std::unique_ptr<TClient> session) {
    if (session_ || connecting_ || !session) return;
    TClient& s = *session;
    session_ = std::move(session);
    loop_.SetSession(&s);
    AttachSession(s);
}

void TSessionController::CancelConnect() {
    StopReconnect();
    if (!connecting_) return;
    abandon_ = true;
    connecting_->Cancel();
}

void TSessionController::StopReconnect() {
    const bool active = reconnect_.Active();
    reconnect_.Cancel();
    reconnectTimer_.stop();
    // An automatic attempt that is running says so itself when it returns.
    if (active && !automatic_) emit reconnectStopped();
}

void TSessionController::Disconnect() {
    StopReconnect();
    if (connecting_) {
        abandon_ = true;
        connecting_->Cancel();
        return;
    }
    EndForClose();
}

void TSessionController::EndForStop() {
    stopping_ = true;
    StopReconnect();
    // Leaves already running end now.
    for (auto& leave : leaves_) {
        std::lock_guard g(leave->Lock);
        if (leave->Session) leave->Session->Cancel();
    }
    if (connecting_) {
        abandon_ = true;
        connecting_->Cancel();
        return;
    }
    if (auto* tcp = dynamic_cast<TTcpClient*>(session_.get()))
        tcp->SetLeaveDeadline(TTcpClient::StopLeaveMs);
    EndForClose();
}

void TSessionController::EndForClose() {
    if (connecting_) {
        abandon_ = true;
        connecting_->Cancel();
        return;
    }
    if (session_ && dynamic_cast<TTcpClient*>(session_.get())) {
        // The session is no longer the window's: audio stops, the end is reported now, and the
        // leave (which may wait up to about 25 s for a server) goes on elsewhere.
        StopAudio();
        loop_.SetSession(nullptr);
        std::unique_ptr<TClient> leaving = std::move(session_);
        const bool wasConnected = leaving->Connected;
        LeaveInBackground(std::move(leaving));
        if (wasConnected) {
            emit statusChanged(ssDisconnected, "Client Disconnected");
            emit sessionEnded(TEndReason::Left);
        }
    } else if (session_) {
        // Any other session leaves at once, here.
        TClient* s = session_.get();
        try {
            s->Disconnect();
        } catch (...) {
        }
        // A leave that failed before the end was reported.
        if (session_.get() == s) Retire(*s);
    }
    FreeEnded();
}

void TSessionController::LeaveInBackground(std::unique_ptr<TClient> session) {
    // Only server sessions come here.
    Unbind(*session);
    auto* tcp = static_cast<TTcpClient*>(session.get());
    ReapLeaves();
    auto leave = std::make_unique<TLeave>();
    TLeave* l = leave.get();
    l->Session = tcp;
    leave->Thread = std::thread([this, l, owned = std::move(session)]() mutable {
        try {
            if (owned->Connected) owned->Disconnect();
        } catch (...) {
        }
        {
            std::lock_guard g(l->Lock);
            l->Session = nullptr;
        }
        owned.reset();
        {
            std::lock_guard g(l->Lock);
            l->Done = true;
        }
        QMetaObject::invokeMethod(this, &TSessionController::ReapLeaves, Qt::QueuedConnection);
    });
    leaves_.push_back(std::move(leave));
}

void TSessionController::ReapLeaves() {
    for (auto it = leaves_.begin(); it != leaves_.end();) {
        bool done;
        {
            std::lock_guard g((*it)->Lock);
            done = (*it)->Done;
        }
        if (!done) {
            ++it;
            continue;
        }
        (*it)->Thread.join();
        it = leaves_.erase(it);
    }
}

int TSessionController::LeavesRunning() {
    ReapLeaves();
    return static_cast<int>(leaves_.size());
}

void TSessionController::JoinLeaves() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(LeaveGraceMs);
    while (LeavesRunning() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (auto& leave : leaves_) {
        std::lock_guard g(leave->Lock);
        if (leave->Session) leave->Session->Cancel();
    }
    for (auto& leave : leaves_) leave->Thread.join();
    leaves_.clear();
}

void TSessionController::OnSessionEnded(TEndReason reason) {
    // The way back is decided first: whoever hears of the end knows whether a reconnect follows.
    const bool back = !stopping_ && reconnect_.SessionEnded(reason, NowMs());
    emit sessionEnded(reason);
    if (back && reconnect_.Active()) {
        reconnectTimer_.start();
        emit reconnectWaiting(reconnect_.DelayMs());
    }
}

void TSessionController::ReconnectTick() {
    if (!reconnect_.Due(NowMs())) return;
    reconnectTimer_.stop();
    if (session_ || connecting_ || stopping_) {
        // The user is connected (or connecting) elsewhere meanwhile.
        reconnect_.Cancel();
        emit reconnectStopped();
        return;
    }
    automatic_ = true;
    const bool ok = Attempt(target_.Name, target_.Host, target_.Password, target_.Port);
    automatic_ = false;
    if (ok) {
        reconnect_.Connected(NowMs());
        if (TClient* s = Live()) {
            const RoomId room = RoomToRejoin(*s, target_.Room, target_.RoomName);
            if (room != 0) s->ChangeRoom(room);
        }
        emit reconnected();
        return;
    }
    if (!stopping_ && !attemptCancelled_ && reconnect_.AttemptFailed(attemptError_, NowMs())) {
        reconnectTimer_.start();
        emit reconnectWaiting(reconnect_.DelayMs());
        return;
    }
    reconnect_.Cancel();
    emit reconnectStopped();
}

void TSessionController::StartSessionAudio(const TVoiceSettings& voice, bool useDirectX,
                                           bool lowDelay) {
    if (!Live()) return;
    voice.ApplyTo(*session_);
    route_.Pipeline().Apply(voice);
    TalkKeyChanged();
    TRouteRequest request;
    request.Ring = useDirectX;
    request.LowDelay = lowDelay;
    route_.Start(*session_, loop_, request);
}

void TSessionController::StopAudio() { route_.Stop(); }

void TSessionController::ChangeDevices(const std::string& input, const std::string& output) {
    const bool changed = input != route_.ChosenInput() || output != route_.ChosenOutput();
    route_.ChooseDevices(input, output);
    if (changed && Live()) route_.Restart(route_.Request());
}

void TSessionController::SetLowDelay(bool on) {
    if (!Live() || !route_.Running() || route_.Request().LowDelay == on) return;
    TRouteRequest request = route_.Request();
    request.LowDelay = on;
    route_.Restart(request);
}

void TSessionController::SetInputLevel(int position) {
    route_.Pipeline().SetInputVolume(VolumeFromPosition(position));
}

void TSessionController::SetSpeakerLevel(int position) {
    if (TClient* s = Live()) s->SetOutputVolume(VolumeFromPosition(position));
}

void TSessionController::ApplyActivationLevel(int position) {
    route_.Pipeline().SetActivationLevel(ActivationThreshold(position, 16));
}

void TSessionController::SetPushToTalk(bool on) { route_.Pipeline().SetPushToTalk(on); }

void TSessionController::SetBoost(bool on) { route_.Pipeline().SetBoost(on); }

void TSessionController::SetNormalize(bool on) { route_.Pipeline().SetNormalize(on); }

void TSessionController::TalkKeyChanged() {
    route_.Pipeline().SetKeyDown(IsKeyDown && IsKeyDown(talkKey_));
}

void TSessionController::ACMInBufferFull(const TCapturedFrame* frame) {
    if (!Live()) return;
    TClient* s = session_.get();
    FrameDone(loop_.FrameArrived(frame), s);
}

void TSessionController::ACMInBufferFull(const std::int16_t* data, int size) {
    if (!Live()) return;
    TClient* s = session_.get();
    FrameDone(loop_.FrameArrived(data, size), s);
}

void TSessionController::FrameDone(const TVoiceFrame& result, TClient* s) {
    if (session_.get() != s) return;  // the frame ended the session
    // The meter shows each captured frame's level (the cleaned one when cleaning).
    if (result.Captured)
        emit levelMeasured(result.Level, route_.Pipeline().ActivationLevel(), result.Sent);
    emit talkIcons(result.Talking, s->OwnRoomId);
}

void TSessionController::SetPlayerVolume(PlayerId player, int percent, bool muted) {
    TClient* s = Live();
    if (!s) return;
    s->SetPlayerGain(player, percent / 100.0);
    s->SetPlayerMuted(player, muted);
}

void TSessionController::TimerTimer() {
    if (!Live() || route_.Capturing()) return;
    if (route_.PlaybackOpen()) ACMInBufferFull(nullptr);
}

void TSessionController::PostSessionData() {
    QMetaObject::invokeMethod(this, &TSessionController::ProcessSessionData, Qt::QueuedConnection);
}

void TSessionController::ProcessSessionData() {
    if (!session_) return;
    if (connecting_ || dispatching_) {
        // Not from inside Connect or another frame's handlers: after them.
        noticeHeld_ = true;
        return;
    }
    dispatching_ = true;
    noticeHeld_ = false;
    try {
        session_->ProcessMessages();
    } catch (const std::exception& e) {
        Report(e);
    } catch (...) {
        Report(std::runtime_error("Unknown error"));
    }
    dispatching_ = false;
    FreeEnded();
    if (noticeHeld_ && session_) {
        noticeHeld_ = false;
        PostSessionData();
    }
}

}  // namespace orvane::ui
