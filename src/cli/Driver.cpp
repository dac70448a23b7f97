#include "cli/Driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "cli/StatsFormat.h"
#include "session/Reconnect.h"
#include "session/VoiceSettings.h"

namespace orvane::cli {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string ClassName(const std::exception& e) {
    if (auto* own = dynamic_cast<const EOrvaneError*>(&e)) return own->ClassName();
    return typeid(e).name();
}

}  // namespace

TCliDriver::TCliDriver(const TCliOptions& options, std::ostream& out,
                       std::shared_ptr<TEventQueue> queue)
    : options_(options), out_(out), queue_(std::move(queue)), route_([queue = queue_] {
          queue->Post({TLoopEvent::Audio, ""});
      }) {
    route_.Pipeline().SetMuted(options.Mute);
    route_.Pipeline().SetDenoise(options.Denoise);
    route_.Pipeline().SetEchoCancel(options.EchoCancel);
    loop_.SetCaptureProcessor(&route_.Pipeline());
    loop_.OnException = [this](const std::exception& e) { EmitException(e); };
}

TCliDriver::~TCliDriver() { StopDevices(); }

void TCliDriver::OpenFiles() {
    if (!options_.MicFile.empty()) mic_ = std::make_unique<TWavCapture>(options_.MicFile);
    if (!options_.RecordFile.empty())
        record_ = std::make_unique<TWavRecording>(options_.RecordFile);
    loop_.SetCapture(mic_.get());
    loop_.SetPlayback(record_.get());
}

void TCliDriver::Emit(const json& line) {
    // Names come off the wire as single bytes; invalid UTF-8 becomes U+FFFD instead of throwing.
    out_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
}

void TCliDriver::EmitException(const std::exception& e) {
    Emit({{"event", "exception"}, {"class", ClassName(e)}, {"text", e.what()}});
}

void TCliDriver::EmitSnapshot() {
    const TClient& s = *session_;
    json rooms = json::array();
    for (int i = 0; i < s.RoomCount(); ++i)
        rooms.push_back({{"room", s.RoomIdAt(i)}, {"name", s.RoomName(i)}});
    json players = json::array();
    for (int i = 0; i < s.PlayerCount(); ++i)
        players.push_back({{"player", s.PlayerKey(i).Player()},
                           {"room", s.PlayerRoom(i)},
                           {"name", s.PlayerName(i)}});
    Emit({{"event", "snapshot"},
          {"server", s.ServerName},
          {"player", s.OwnPlayerId},
          {"name", s.PlayerNameById(s.OwnPlayerId)},
          {"room", s.OwnRoomId},
          {"admin", s.IsAdmin},
          {"rooms", rooms},
          {"players", players}});
}

void TCliDriver::Bind(TClient& s) {
    s.OnStatus = [this, &s](int state, const std::string& text) {
        Emit({{"event", "status"}, {"state", state}, {"text", text}});
        if (state == ssConnected) EmitSnapshot();
        if (state == ssDisconnected) {
            // The session takes its voices back from the route before it goes.
            StopDevices();
            loop_.SetSession(nullptr);
        }
    };
    // The main loop stops when the session is set aside, and frees it after that.
    s.OnEnded = [this](TClient& ended) {
        if (session_.get() == &ended) ended_ = std::move(session_);
    };
    s.OnError = [this](int code, const std::string& text) {
        lastError_ = code;
        Emit({{"event", "error"}, {"code", code}, {"text", text}});
    };
    s.OnPlayer = [this](TPlayerAction action, PlayerId player, RoomId room,
                        const std::string& name) {
        Emit({{"event", "player"},
              {"action", action == TPlayerAction::Joined ? "joined" : "left"},
              {"player", player},
              {"room", room},
              {"name", name}});
    };
    s.OnRoom = [this](TRoomAction action, RoomId room, const std::string& name) {
        Emit({{"event", "room"},
              {"action", action == TRoomAction::Created ? "created" : "deleted"},
              {"room", room},
              {"name", name}});
    };
    s.OnPlayerRoomChange = [this](PlayerId player, RoomId from, RoomId to) {
        Emit({{"event", "move"}, {"player", player}, {"from", from}, {"to", to}});
    };
    s.OnAdmin = [this](TClient&) { Emit({{"event", "admin"}}); };
    s.OnPasswordChanged = [this](TClient&) { Emit({{"event", "password_changed"}}); };
    s.OnRoomsSaved = [this](TClient&) { Emit({{"event", "rooms_saved"}}); };
    s.OnPlayerStats = [this](const TPlayerStatsReply& stats) {
        // A player who has left meanwhile has no name any more; the figures are still given.
        Emit(StatsJson(stats, session_->PlayerNameById(stats.PlayerId), session_->IsAdmin));
    };
}

void TCliDriver::StartAudio() {
    options_.Voice.ApplyTo(*session_);
    route_.Pipeline().Apply(options_.Voice);
    loop_.SetSession(session_.get());
    if (options_.Audio) StartDevices();
}

// Capture first, then playback; a device that fails to open leaves the session running without
// the rest.
void TCliDriver::StartDevices() {
    route_.ChooseDevices(options_.InputDevice, options_.OutputDevice);
    route_.OnDeviceError = [this](const std::string& text) {
        Emit({{"event", "device_error"}, {"text", text}});
    };
    route_.OnDeviceFallback = [this](const std::string& text) {
        Emit({{"event", "device_fallback"}, {"text", text}});
    };
    // A frame from the microphone, or none (the microphone is open but silent: the others are
    // still heard, on the speaker's clock).
    auto arrived = [this](const TCapturedFrame* frame) {
        // Frames that arrive together after --ticks was reached are not handled.
        if (!session_ || (options_.Ticks >= 0 && ticks_ >= options_.Ticks)) return;
        const double startMs =
            std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
        EmitFrame(loop_.FrameArrived(frame), startMs);
    };
    route_.OnCaptured = [arrived](const TCapturedFrame& frame) { arrived(&frame); };
    route_.OnFrameDue = [arrived] { arrived(nullptr); };
    TRouteRequest request;
    request.Capture = !mic_;
    request.Playback = !record_;
    request.Ring = options_.Ring;
    request.LowDelay = options_.LowDelay;
    route_.Start(*session_, loop_, request);
    if (record_) loop_.SetPlayback(record_.get());
    const char* playback = "file";
    switch (route_.Playback()) {
        case TPlaybackKind::Queue:
            playback = "wave-out";
            break;
        case TPlaybackKind::Ring:
            playback = "ring";
            break;
        case TPlaybackKind::LowDelay:
            playback = "low-delay";
            break;
        case TPlaybackKind::None:
            break;
    }
    Emit({{"event", "audio"},
          {"capture", route_.Capturing() ? "device" : "file"},
          {"playback", playback}});
}

void TCliDriver::StopDevices() {
    route_.Stop();
    loop_.SetPlayback(record_.get());
}

bool TCliDriver::Connect(std::unique_ptr<TClient> session) {
    TClient& s = *session;
    session_ = std::move(session);
    Bind(s);
    lastError_ = 0;
    bool connected = false;
    try {
        s.Connect();
        connected = session_ != nullptr && s.Connected;
    } catch (const std::exception& e) {
        EmitException(e);
    }
    if (!connected) {
        loop_.SetSession(nullptr);
        session_.reset();
        ended_.reset();
        return false;
    }
    try {
        StartAudio();
    } catch (const std::exception& e) {
        EmitException(e);
    }
    return true;
}

TExitStatus TCliDriver::Run(std::unique_ptr<TClient> session) {
    if (!Connect(std::move(session))) return TExitStatus::ConnectFailed;
    do {
        RunSession();
    } while (!leaving_ && Reconnect());
    StopDevices();
    ended_.reset();
    if (record_) record_->Close();
    return leaving_ ? TExitStatus::Left : TExitStatus::EndedByServer;
}

void TCliDriver::RunSession() {
    // With a sound device the loop runs in real time; without a capture device (a --mic file,
    // or a device that failed) the window's idle timer sets it.
    const int tickMs =
        options_.Audio ? static_cast<int>(TVoiceLoop::FramePeriod.count()) : options_.TickMs;
    TTickSchedule schedule(std::chrono::milliseconds(tickMs), Clock::now());
    bool deviceRhythm = false;
    while (session_) {
        if (options_.Ticks >= 0 && ticks_ >= options_.Ticks) {
            Leave();
            break;
        }
        if (DeviceRhythm()) {
            deviceRhythm = true;
            Handle(queue_->Wait());
            continue;
        }
        if (deviceRhythm) {
            // The capture device went away: from now on the timer keeps the others audible.
            deviceRhythm = false;
            schedule = TTickSchedule(TVoiceLoop::IdleTimerPeriod, Clock::now());
        }
        if (tickMs == 0) {
            while (session_) {
                auto e = queue_->TryPop();
                if (!e) break;
                Handle(*e);
            }
            if (session_) Tick();
            continue;
        }
        if (schedule.TakeDue(Clock::now())) {
            Tick();
            continue;
        }
        if (auto e = queue_->WaitUntil(schedule.Next())) Handle(*e);
    }
}

bool TCliDriver::Reconnect() {
    if (!options_.Reconnect || !MakeSession || !ended_) return false;
    const TEndReason reason = ended_->EndReason;
    const RoomId room = ended_->OwnRoomId;
    const std::string roomName = ended_->RoomNameById(room);
    ended_.reset();
    auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   Clock::now().time_since_epoch())
            .count();
    };
    // One policy for the whole run: a session that ended soon after the reconnect brought it
    // back makes the next pause longer.
    TReconnectPolicy& policy = reconnect_;
    bool waiting = policy.SessionEnded(reason, now());
    Emit({{"event", "ended"}, {"reason", EndReasonText(reason)}, {"reconnect", waiting}});
    while (waiting) {
        Emit({{"event", "reconnecting"}, {"delay_ms", policy.DelayMs()}});
        while (!policy.Due(now())) {
            const auto due = Clock::time_point(std::chrono::milliseconds(policy.DueAt()));
            auto e = queue_->WaitUntil(due);
            // Only a stop counts while away; lines and notices of the old session are dropped.
            if (e && e->Kind == TLoopEvent::Quit) {
                policy.Cancel();
                leaving_ = true;
                return false;
            }
        }
        std::unique_ptr<TClient> fresh;
        try {
            fresh = MakeSession();
        } catch (const std::exception& e) {
            EmitException(e);
            return false;
        }
        if (Connect(std::move(fresh))) {
            policy.Connected(now());
            const RoomId back = RoomToRejoin(*session_, room, roomName);
            if (back != 0) session_->ChangeRoom(back);
            return true;
        }
        waiting = policy.AttemptFailed(lastError_, now());
    }
    return false;
}

void TCliDriver::Handle(const TLoopEvent& event) {
    if (!session_) return;
    try {
        switch (event.Kind) {
            case TLoopEvent::Line:
                Execute(ParseCommand(event.Text));
                break;
            case TLoopEvent::SessionData:
                session_->ProcessMessages();
                break;
            case TLoopEvent::Quit:
                Leave();
                break;
            case TLoopEvent::InputEnd:
                break;  // the session keeps running
            case TLoopEvent::Audio:
                route_.Pump();
                break;
        }
    } catch (const std::exception& e) {
        // An error of one request is shown, and the session carries on.
        EmitException(e);
    }
}

void TCliDriver::Execute(const TCommand& c) {
    TClient& s = *session_;
    switch (c.Kind) {
        case TCommand::None:
            break;
        case TCommand::Invalid:
            Emit({{"event", "cli_error"}, {"text", c.Error}});
            break;
        case TCommand::Room:
            s.ChangeRoom(c.Id);
            break;
        case TCommand::Create:
            s.CreateRoom(c.Text);
            break;
        case TCommand::Delete:
            s.DeleteRoom(c.Id);
            break;
        case TCommand::Kick:
            s.KickPlayer(c.Id);
            break;
        case TCommand::Admin:
            s.AdminLogin(c.Text);
            break;
        case TCommand::Password:
            s.ChangePassword(c.Text);
            break;
        case TCommand::AdminPassword:
            s.ChangeAdminPassword(c.Text);
            break;
        case TCommand::Stats:
            s.RequestPlayerStats(c.Id);
            break;
        case TCommand::Save:
            s.SaveServerRooms();
            break;
        case TCommand::Talk:
            route_.Pipeline().SetKeyDown(c.On);
            break;
        case TCommand::Mute:
            route_.Pipeline().SetMuted(c.On);
            break;
        case TCommand::Quit:
            Leave();
            break;
    }
}

void TCliDriver::Leave() {
    if (!session_) return;
    leaving_ = true;
    try {
        session_->Disconnect();  // ends in OnEnded, which sets the session aside
    } catch (const std::exception& e) {
        EmitException(e);
        // A leave that failed before the end: the session is over all the same.
        if (session_) {
            StopDevices();
            loop_.SetSession(nullptr);
            ended_ = std::move(session_);
        }
    }
}

void TCliDriver::Tick() {
    // CLOCK_MONOTONIC is one clock for every process on the machine, so the frame lines of
    // several clients can be laid side by side.
    const double startMs =
        std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
    EmitFrame(loop_.Tick(), startMs);
}

void TCliDriver::EmitFrame(const TVoiceFrame& frame, double startMs) {
    ++ticks_;
    // A tick that captured nothing shows the last level.
    if (frame.Captured) level_ = frame.Level;
    if (options_.Frames && session_) {
        const TClient& s = *session_;
        json ids = json::array();
        json names = json::array();
        for (int id = 1; id <= 255; ++id) {
            if (!frame.Talking.Contains(static_cast<PlayerId>(id))) continue;
            ids.push_back(id);
            names.push_back(s.PlayerNameById(static_cast<PlayerId>(id)));
        }
        json line = {{"event", "frame"}, {"tick", ticks_}, {"ms", startMs}, {"sent", frame.Sent},
                     {"level", level_},  {"talking", ids}, {"names", names}};
        if (const auto* playout = route_.Playout()) line["delay_ms"] = playout->DelayMs();
        Emit(line);
    }
}

}  // namespace orvane::cli
