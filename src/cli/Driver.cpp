#include "cli/Driver.h"

#include <algorithm>
#include <chrono>
#include <typeinfo>

#include "cli/StatsFormat.h"

namespace orvane::cli {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Playback falls behind when a session call blocks; ticks missed for longer than the capture
// device could have buffered (4 frames) are dropped rather than played back to back.
constexpr int MaxCatchUpTicks = 4;

std::string ClassName(const std::exception& e) {
    if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
    return typeid(e).name();
}

}  // namespace

TCliDriver::TCliDriver(const TCliOptions& options, std::ostream& out,
                       std::shared_ptr<TEventQueue> queue)
    : options_(options), out_(out), queue_(std::move(queue)), muted_(options.Mute) {}

TCliDriver::~TCliDriver() {
    // Only reached with a live session when Run was left by an exception of our own.
    delete session_;
}

void TCliDriver::OpenFiles() {
    if (!options_.MicFile.empty()) mic_ = std::make_unique<TWavReader>(options_.MicFile);
    if (!options_.RecordFile.empty()) record_ = std::make_unique<TWavWriter>(options_.RecordFile);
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
        players.push_back({{"player", KeyPlayer(s.PlayerKey(i))},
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
    s.OnStatus = [this](int state, const std::string& text) {
        Emit({{"event", "status"}, {"state", state}, {"text", text}});
        if (state == ssConnected) EmitSnapshot();
        // After a failed attempt the object lives on and Run frees it; after DoDisconnect it
        // frees itself as soon as this handler returns. Either way it is no longer ours to use.
        if (state == ssDisconnected) session_ = nullptr;
    };
    s.OnError = [this](int code, const std::string& text) {
        Emit({{"event", "error"}, {"code", code}, {"text", text}});
    };
    s.OnPlayer = [this](int action, PlayerId player, RoomId room, const std::string& name) {
        Emit({{"event", "player"},
              {"action", action == 0 ? "joined" : "left"},
              {"player", player},
              {"room", room},
              {"name", name}});
    };
    s.OnRoom = [this](int action, RoomId room, const std::string& name) {
        Emit({{"event", "room"},
              {"action", action == 0 ? "created" : "deleted"},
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
    TClient& s = *session_;
    s.SetInputVolume(VolumeFromPosition(options_.InputVolume));
    s.SetOutputVolume(VolumeFromPosition(options_.OutputVolume));
    s.Normalize = options_.Normalize;
    s.Boost = options_.Boost;
    s.SetActivationLevel(ActivationThreshold(options_.Activation, s.BitsPerSample));
    s.SetPushToTalk(options_.PushToTalk);
    frame_.assign(static_cast<std::size_t>(std::max(s.FrameBytes, 0)) / 2, 0);
}

int TCliDriver::Run(TClient* session) {
    session_ = session;
    Bind(*session);
    bool connected = false;
    try {
        session->Connect();
        connected = session_ != nullptr && session->Connected;
    } catch (const std::exception& e) {
        EmitException(e);
    }
    if (!connected) {
        // A failed attempt never freed itself; the state-5 report only cleared our pointer.
        session_ = nullptr;
        delete session;
        return ExitConnectFailed;
    }

    try {
        StartAudio();
    } catch (const std::exception& e) {
        EmitException(e);
    }

    auto next = Clock::now();
    const auto period = std::chrono::milliseconds(options_.TickMs);
    while (session_) {
        if (options_.Ticks >= 0 && ticks_ >= options_.Ticks) {
            Leave();
            break;
        }
        if (options_.TickMs == 0) {
            while (session_) {
                auto e = queue_->TryPop();
                if (!e) break;
                Handle(*e);
            }
            if (session_) Tick();
            continue;
        }
        const auto now = Clock::now();
        if (now >= next) {
            Tick();
            next += period;
            if (now - next > period * MaxCatchUpTicks) next = now + period;
            continue;
        }
        if (auto e = queue_->WaitUntil(next)) Handle(*e);
    }
    if (record_) record_->Close();
    return leaving_ ? ExitLeft : ExitEndedByServer;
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
        }
    } catch (const std::exception& e) {
        // Like the window's top-level handler: shown, and the session carries on.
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
            keyDown_ = c.On;
            break;
        case TCommand::Mute:
            muted_ = c.On;
            break;
        case TCommand::Quit:
            Leave();
            break;
    }
}

void TCliDriver::Leave() {
    if (!session_) return;
    leaving_ = true;
    TClient* s = session_;
    try {
        s->Disconnect();  // ends in OnStatus(5), after which s is gone
    } catch (const std::exception& e) {
        EmitException(e);
        if (session_) {
            session_ = nullptr;
            delete s;
        }
    }
}

void TCliDriver::Tick() {
    // CLOCK_MONOTONIC is one clock for every process on the machine, so the frame lines of
    // several clients can be laid side by side.
    const double startMs =
        std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
    TClient& s = *session_;
    const std::size_t samples = frame_.size();
    bool sent = false;
    if (mic_ && samples > 0) {
        mic_->Read(frame_.data(), samples);
        try {
            sent = s.SendVoice(frame_.data(), static_cast<int>(samples * 2), muted_, keyDown_);
        } catch (const std::exception& e) {
            EmitException(e);
        }
    }
    const std::int16_t* buffer = nullptr;
    int byteCount = 0;
    TPlayerSet talking;
    try {
        s.GetPlayback(buffer, byteCount, talking);
    } catch (const std::exception& e) {
        EmitException(e);
        buffer = nullptr;
        byteCount = 0;
        talking.Clear();
    }
    if (record_) {
        // One frame per tick whatever was played, so the recording keeps the session's timeline.
        const std::size_t played =
            buffer ? std::min(samples, static_cast<std::size_t>(std::max(byteCount, 0)) / 2) : 0;
        try {
            if (played > 0) record_->Write(buffer, played);
            if (played < samples) record_->Write(nullptr, samples - played);
        } catch (const EWavFile& e) {
            // A full disk ends the recording, not the session; the file stays a valid WAV.
            EmitException(e);
            record_.reset();
        }
    }
    ++ticks_;
    if (sent) talking.Include(s.OwnPlayerId);
    if (options_.Frames) {
        json ids = json::array();
        json names = json::array();
        for (int id = 1; id <= 255; ++id) {
            if (!talking.Contains(static_cast<PlayerId>(id))) continue;
            ids.push_back(id);
            names.push_back(s.PlayerNameById(static_cast<PlayerId>(id)));
        }
        Emit({{"event", "frame"},
              {"tick", ticks_},
              {"ms", startMs},
              {"sent", sent},
              {"level", s.Level},
              {"talking", ids},
              {"names", names}});
    }
}

}  // namespace orvane::cli
