#include "ui/SessionController.h"

#include <cmath>

#include "audio/LoopBackClient.h"
#include "net/TcpClient.h"

namespace orvane::ui {

TSessionController::TSessionController(TDeviceFactory& devices, QObject* parent)
    : QObject(parent),
      devices_(devices),
      capture_(devices.CreateCapture()),
      waveOut_(devices.CreateWaveOut()) {
    capture_->OnBufferFull = [this](const std::int16_t* data, int size) {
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
}

void TSessionController::Report(const std::exception& e) {
    emit exceptionRaised(QString::fromLocal8Bit(e.what()));
}

void TSessionController::AttachSession(TClient& s) {
    s.OnPlayer = [this](int action, PlayerId player, RoomId room, const std::string& name) {
        emit playerEvent(action, player, room, name);
    };
    s.OnRoom = [this](int action, RoomId room, const std::string& name) {
        emit roomEvent(action, room, name);
    };
    s.OnPlayerRoomChange = [this](PlayerId player, RoomId from, RoomId to) {
        emit playerRoomChanged(player, from, to);
    };
    s.OnAdmin = [this](TClient&) { emit adminGranted(); };
    s.OnError = [this](int code, const std::string& text) { emit errorReported(code, text); };
    s.OnStatus = [this](int state, const std::string& text) {
        if (state == ssDisconnected) {
            // The session frees itself when this handler returns (or, after a failed
            // attempt, is freed by StartServer): it is no longer ours to use.
            session_ = nullptr;
            StopAudio();
        }
        emit statusChanged(state, text);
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
    if (session_) return false;
    // Our own reference: a failure status clears session_, and the object is still ours to free.
    auto* attempt = new TTcpClient(name, host, password, port, [this] { PostSessionData(); });
    session_ = attempt;
    bool ok = false;
    try {
        AttachSession(*attempt);
        attempt->Connect();
        ok = session_ == attempt && attempt->State() == ssConnected;
    } catch (...) {
        // The user has seen the session's own error and status events.
        ok = false;
    }
    if (!ok) {
        session_ = nullptr;
        delete attempt;
    }
    return ok;
}

void TSessionController::StartLoopBack(const std::string& playerName) {
    StartSession(new TLoopBackClient(playerName));
}

void TSessionController::StartSession(TClient* session) {
    if (session_) {
        delete session;
        return;
    }
    session_ = session;
    AttachSession(*session);
    session->Connect();
}

void TSessionController::Disconnect() {
    if (session_) session_->Disconnect();
}

void TSessionController::EndForClose() {
    if (!session_) return;
    TClient* s = session_;
    try {
        s->Disconnect();
    } catch (...) {
    }
    if (session_ == s) {
        session_ = nullptr;
        try {
            delete s;
        } catch (...) {
        }
    }
}

std::int32_t TSessionController::ActivationThreshold(int position, int bitsPerSample) {
    const std::int64_t k = bitsPerSample == 16 ? 25205 : 98;
    // std::nearbyint rounds halves to even in the default rounding mode.
    return static_cast<std::int32_t>(
        std::nearbyint(static_cast<double>(k * position * position) / 400.0));
}

void TSessionController::StartSessionAudio(const TVoiceSetup& setup) {
    if (!session_) return;
    TClient& s = *session_;
    s.SetInputVolume(setup.InputLevel / 10.0);
    s.SetOutputVolume(setup.SpeakerLevel / 10.0);
    s.Normalize = setup.Normalize;
    s.Boost = setup.Boost;
    ApplyActivationLevel(setup.ActivationLevel);
    s.SetPushToTalk(setup.PushToTalk);

    const auto bytesPerSample = static_cast<std::uint16_t>(s.BitsPerSample / 8);
    const TACMWaveFormat pcm =
        MakeWaveFormat(WAVE_FORMAT_PCM, 1, static_cast<std::uint32_t>(s.SampleRate),
                       static_cast<std::uint32_t>(s.SampleRate) * bytesPerSample, bytesPerSample,
                       static_cast<std::uint16_t>(s.BitsPerSample));
    const int frameBytes = s.FrameBytes;
    capture_->Open(pcm, frameBytes);
    useDirectXActive_ = setup.UseDirectX;
    if (useDirectXActive_)
        dxOut_ = devices_.CreateDxOut(pcm, frameBytes);
    else
        waveOut_->Open(pcm);
}

void TSessionController::StopAudio() {
    if (capture_->Capturing()) capture_->Close();
    if (waveOut_->IsOpen()) waveOut_->Close();
    dxOut_.reset();
}

void TSessionController::SetInputLevel(int position) {
    if (session_) session_->SetInputVolume(position / 10.0);
}

void TSessionController::SetSpeakerLevel(int position) {
    if (session_) session_->SetOutputVolume(position / 10.0);
}

void TSessionController::ApplyActivationLevel(int position) {
    if (session_)
        session_->SetActivationLevel(ActivationThreshold(position, session_->BitsPerSample));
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
    TClient* s = session_;
    bool talking = false;
    if (size >= 1 && data) {
        const bool keyDown = IsKeyDown && IsKeyDown(talkKey_);
        if (denoise_ && denoiser_ && size >= 2) {
            // The captured buffer is the device's; the cleaned copy is what gets measured.
            const int count = size / 2;
            denoised_.assign(data, data + count);
            denoiser_->Process(denoised_.data(), count);
            data = denoised_.data();
            size = count * 2;
        }
        talking = s->SendVoice(data, size, micMuted_, keyDown);
        // A send error may have ended the session.
        if (session_ != s) return;
        emit levelMeasured(s->Level, s->ActivationLevel, talking);
    }
    const std::int16_t* buffer = nullptr;
    int byteCount = 0;
    TPlayerSet heard;
    s->GetPlayback(buffer, byteCount, heard);
    if (session_ != s) return;
    if (useDirectXActive_) {
        if (dxOut_) dxOut_->Write(buffer, speakerMuted_ || !buffer ? 0 : byteCount);
    } else if (byteCount > 0 && buffer && !speakerMuted_ && waveOut_->IsOpen()) {
        waveOut_->Write(buffer, byteCount);
    }
    if (talking) heard.Include(s->OwnPlayerId);
    emit talkIcons(heard, s->OwnRoomId);
}

void TSessionController::SetDenoise(bool on) {
    if (on && !denoiser_) denoiser_ = std::make_unique<TNoiseSuppressor>();
    if (on && !denoise_) denoiser_->Reset();
    denoise_ = on;
}

void TSessionController::SetPlayerVolume(PlayerId player, int percent, bool muted) {
    if (!session_) return;
    session_->SetPlayerGain(player, percent / 100.0);
    session_->SetPlayerMuted(player, muted);
}

void TSessionController::TimerTimer() {
    if (!session_ || capture_->Capturing()) return;
    const bool playbackOpen = useDirectXActive_ ? dxOut_ != nullptr : waveOut_->IsOpen();
    if (playbackOpen) ACMInBufferFull(nullptr, 0);
}

void TSessionController::PostSessionData() {
    QMetaObject::invokeMethod(this, &TSessionController::ProcessSessionData, Qt::QueuedConnection);
}

void TSessionController::ProcessSessionData() {
    if (!session_) return;
    try {
        session_->ProcessMessages();
    } catch (const std::exception& e) {
        Report(e);
    }
}

}  // namespace orvane::ui
