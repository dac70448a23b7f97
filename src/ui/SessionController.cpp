#include "ui/SessionController.h"

#include <cmath>
#include <stdexcept>

#include "audio/LoopBackClient.h"
#include "net/TcpClient.h"

namespace orvane::ui {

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
          backend) {
    loop_.TalkKeyDown = [this] { return IsKeyDown && IsKeyDown(talkKey_); };
    loop_.OnException = [this](const std::exception& e) { Report(e); };
    route_.OnCaptured = [this](const std::int16_t* data, int size) {
        try {
            ACMInBufferFull(data, size);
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
}

TSessionController::~TSessionController() {
    // Whoever listened may be half destroyed by now.
    blockSignals(true);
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
        if (state == ssDisconnected) {
            Retire(s);
        }
        emit statusChanged(state, text);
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
    // A failure status sets the attempt aside; it is freed once its Connect has returned,
    // whatever the reports' nested event loops do meanwhile (Disconnect and EndForClose only
    // mark the attempt abandoned).
    auto owned =
        std::make_unique<TTcpClient>(name, host, password, port, [this] { PostSessionData(); });
    TTcpClient* attempt = owned.get();
    attempt->SetAbortFd(abortFd_);
    session_ = std::move(owned);
    connecting_ = attempt;
    abandon_ = false;
    loop_.SetSession(attempt);
    bool ok = false;
    try {
        AttachSession(*attempt);
        attempt->Connect();
        ok = session_.get() == attempt && attempt->State() == ssConnected;
    } catch (...) {
        // The user has seen the session's own error and status events.
        ok = false;
    }
    connecting_ = nullptr;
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
    if (ok && noticeHeld_) {
        noticeHeld_ = false;
        PostSessionData();
    }
    if (!ok && session_.get() == attempt) Retire(*attempt);
    FreeEnded();
    return ok;
}

void TSessionController::StartLoopBack(const std::string& playerName) {
    StartSession(std::make_unique<TLoopBackClient>(playerName));
}

void TSessionController::StartSession(std::unique_ptr<TClient> session) {
    if (session_ || !session) return;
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

void TSessionController::Disconnect() {
    if (connecting_) {
        abandon_ = true;
        return;
    }
    if (session_) session_->Disconnect();
    FreeEnded();
}

void TSessionController::EndForStop() {
    stopping_ = true;
    if (auto* tcp = dynamic_cast<TTcpClient*>(session_.get()))
        tcp->SetLeaveDeadline(TTcpClient::StopLeaveMs);
    EndForClose();
}

void TSessionController::EndForClose() {
    if (connecting_) {
        abandon_ = true;
        return;
    }
    if (session_) {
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

void TSessionController::StartSessionAudio(const TVoiceSettings& voice, bool useDirectX,
                                           bool lowDelay) {
    if (!session_) return;
    voice.ApplyTo(*session_);
    TRouteRequest request;
    request.Ring = useDirectX;
    request.LowDelay = lowDelay;
    route_.Start(*session_, loop_, request);
    useDirectXActive_ = route_.Playback() == TPlaybackKind::Ring;
}

void TSessionController::StopAudio() { route_.Stop(); }

void TSessionController::SetInputLevel(int position) {
    if (session_) session_->SetInputVolume(VolumeFromPosition(position));
}

void TSessionController::SetSpeakerLevel(int position) {
    if (session_) session_->SetOutputVolume(VolumeFromPosition(position));
}

void TSessionController::ApplyActivationLevel(int position) {
    if (session_) orvane::ApplyActivationLevel(*session_, position);
}

void TSessionController::SetPushToTalk(bool on) {
    if (session_) session_->SetPushToTalk(on);
}

void TSessionController::SetBoost(bool on) {
    if (session_) session_->Boost = on;
}

void TSessionController::SetNormalize(bool on) {
    if (session_) session_->Normalize = on;
}

void TSessionController::ACMInBufferFull(const std::int16_t* data, int size) {
    if (!session_) return;
    TClient* s = session_.get();
    const TVoiceFrame frame = loop_.FrameArrived(data, size);
    if (session_.get() != s) return;  // the frame ended the session
    // The meter shows each captured frame's level (the cleaned one when denoising).
    if (data && size >= 1) emit levelMeasured(s->Level, s->ActivationLevel, frame.Sent);
    emit talkIcons(frame.Talking, s->OwnRoomId);
}

void TSessionController::SetDenoise(bool on) {
    if (on && !denoiser_) denoiser_ = std::make_unique<TNoiseSuppressor>();
    if (on == denoise_) return;
    denoise_ = on;
    // Switching on starts the noise estimate afresh.
    loop_.SetCaptureFilter(on ? denoiser_.get() : nullptr);
}

void TSessionController::SetPlayerVolume(PlayerId player, int percent, bool muted) {
    if (!session_) return;
    session_->SetPlayerGain(player, percent / 100.0);
    session_->SetPlayerMuted(player, muted);
}

void TSessionController::TimerTimer() {
    if (!session_ || route_.Capturing()) return;
    if (route_.PlaybackOpen()) ACMInBufferFull(nullptr, 0);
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
