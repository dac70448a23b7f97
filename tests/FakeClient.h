#pragma once

#include <functional>
#include <string>
#include <vector>

#include "session/Client.h"

namespace orvane::testing {

// What a session did, in order. Lives outside the session so that it can still be read after
// the session has been freed.
struct TTrace {
    // One SendVoice call.
    struct TSent {
        std::int16_t FirstSample;
        int Count;
        bool Sent;  // the pipeline let it through
        std::uint16_t Level;
    };

    std::vector<std::string> Calls;
    std::vector<TSent> Sent;  // SendVoice calls are kept here, not in Calls
    int Destroyed = 0;

    void Add(std::string call) { Calls.push_back(std::move(call)); }
};

// A session for tests of the session model and of the front ends that drive it. It records
// every virtual operation into a trace and lets tests drive the notification and bookkeeping
// paths of TClient directly. With AnswerLikeAServer it also plays a small server: Connect
// fills in a world of two rooms and two players, and the requests are answered. Its owner frees
// it; the trace counts the destructions.
class TFakeClient : public TClient {
  public:
    // callBeginDestroy = false leaves the start of destruction to the base destructor.
    explicit TFakeClient(TTrace& trace, bool callBeginDestroy = true)
        : trace_(trace), callBeginDestroy_(callBeginDestroy) {}

    ~TFakeClient() override {
        if (callBeginDestroy_) BeginDestroy();
        trace_.Add("~TFakeClient");
        ++trace_.Destroyed;
    }

    // The audio format both real session kinds use.
    void UseStandardFormat() {
        SampleRate = 8000;
        BitsPerSample = 16;
        FrameBytes = 3840;
    }

    // Binds every event to write into the trace (actions as numbers: joined/created 0,
    // left/deleted 1).
    void TraceEvents() {
        OnPlayer = [&t = trace_](TPlayerAction action, PlayerId p, RoomId r,
                                 const std::string& name) {
            t.Add("OnPlayer(" + std::to_string(static_cast<int>(action)) + "," + std::to_string(p) +
                  "," + std::to_string(r) + "," + name + ")");
        };
        OnAdmin = [&t = trace_](TClient&) { t.Add("OnAdmin"); };
        OnError = [&t = trace_](int code, const std::string& text) {
            t.Add("OnError(" + std::to_string(code) + "," + text + ")");
        };
        OnStatus = [&t = trace_](int state, const std::string& text) {
            t.Add("OnStatus(" + std::to_string(state) + "," + text + ")");
        };
        OnRoom = [&t = trace_](TRoomAction action, RoomId r, const std::string& name) {
            t.Add("OnRoom(" + std::to_string(static_cast<int>(action)) + "," + std::to_string(r) +
                  "," + name + ")");
        };
        OnPlayerRoomChange = [&t = trace_](PlayerId p, RoomId from, RoomId to) {
            t.Add("OnPlayerRoomChange(" + std::to_string(p) + "," + std::to_string(from) + "," +
                  std::to_string(to) + ")");
        };
        OnPasswordChanged = [&t = trace_](TClient&) { t.Add("OnPasswordChanged"); };
        OnRoomsSaved = [&t = trace_](TClient&) { t.Add("OnRoomsSaved"); };
        OnPlayerStats = [&t = trace_](const TPlayerStatsReply& s) {
            t.Add("OnPlayerStats(" + std::to_string(s.PlayerId) + ")");
        };
        OnEnded = [&t = trace_](TClient&) { t.Add("OnEnded"); };
    }

    using TClient::BeginDestroy;
    using TClient::PrepareVoiceFrame;

    void OpenVoiceChannels() override { trace_.Add("OpenVoiceChannels"); }
    void OpenVoiceChannel(PlayerId p) override {
        trace_.Add("OpenVoiceChannel(" + std::to_string(p) + ")");
    }
    void CloseVoiceChannel(PlayerId p) override {
        trace_.Add("CloseVoiceChannel(" + std::to_string(p) + ")");
    }
    void CloseVoiceChannels() override { trace_.Add("CloseVoiceChannels"); }
    void DoDisconnect() override {
        trace_.Add("DoDisconnect");
        TClient::DoDisconnect();  // the owner may free the session: nothing after this
    }
    // The frame that would be coded is kept in EncoderInput.
    bool SendVoice(const TCapturedFrame& frame) override {
        if (SendError) throw EOrvaneError(SendError);
        trace_.Sent.push_back({frame.Count > 0 ? frame.Samples[0] : std::int16_t{0}, frame.Count,
                               frame.Sent, frame.Level});
        EncoderInput.assign(static_cast<std::size_t>(FrameBytes / 2), 0x5555);
        const bool sent = PrepareVoiceFrame(frame, EncoderInput.data());
        if (AfterSend) AfterSend(trace_.Sent.size());
        return sent;
    }
    // Plays Playback (nothing when empty) with PlaybackTalking as the players heard.
    void GetPlayback(const std::int16_t*& buffer, int& byteCount, TPlayerSet& talking) override {
        ++PlaybackCalls;
        if (PlaybackError) throw EOrvaneError(PlaybackError);
        if (BeforePlayback) BeforePlayback(*this);
        buffer = Playback.empty() ? nullptr : Playback.data();
        byteCount = static_cast<int>(Playback.size() * 2);
        talking = PlaybackTalking;
    }
    void ChangeRoom(RoomId r) override {
        trace_.Add("ChangeRoom(" + std::to_string(r) + ")");
        if (AnswerLikeAServer) DoChangeRoom(OwnPlayerId, r);
    }
    void Connect() override {
        trace_.Add("Connect");
        if (AnswerLikeAServer) Welcome();
    }
    void Disconnect() override {
        trace_.Add("Disconnect");
        if (BeforeDisconnect) BeforeDisconnect(*this);
        // A server answers a leave with the notice that the user has left.
        if (AnswerLikeAServer) {
            PlayerLeft(OwnPlayerId);
        } else {
            DoDisconnect();
        }
    }
    void ProcessMessages() override {
        trace_.Add("ProcessMessages");
        if (ProcessError) throw EOrvaneError(ProcessError);
        if (KickOnProcess) PlayerLeft(OwnPlayerId);
        if (EndOnProcess != TEndReason::None) {
            EndReason = EndOnProcess;
            DoDisconnect();
        }
    }
    void CreateRoom(const std::string& name) override {
        trace_.Add("CreateRoom(" + name + ")");
        if (AnswerLikeAServer) RoomCreated(3, name);
    }
    void DeleteRoom(RoomId r) override { trace_.Add("DeleteRoom(" + std::to_string(r) + ")"); }
    void KickPlayer(PlayerId p) override { trace_.Add("KickPlayer(" + std::to_string(p) + ")"); }
    void ChangePassword(const std::string& pw) override {
        trace_.Add("ChangePassword" + Argument(pw));
        if (AnswerLikeAServer) PasswordChanged();
    }
    void ChangeAdminPassword(const std::string& pw) override {
        trace_.Add("ChangeAdminPassword" + Argument(pw));
    }
    void AdminLogin(const std::string& pw) override {
        trace_.Add("AdminLogin" + Argument(pw));
        if (AnswerLikeAServer) AdminGranted();
    }
    void RequestPlayerStats(PlayerId p) override {
        trace_.Add("RequestPlayerStats(" + std::to_string(p) + ")");
        if (!AnswerLikeAServer) return;
        TPlayerStatsReply r;
        r.PlayerId = p;
        r.IdleMs = 3723000;
        r.Address = "1.2.3.4";
        PlayerStatsReceived(r);
    }
    void SaveServerRooms() override {
        trace_.Add("SaveServerRooms");
        if (AnswerLikeAServer) RoomsSaved();
    }

    // --- Behaviour ---
    bool AnswerLikeAServer = false;
    bool FailConnect = false;    // with AnswerLikeAServer: the login is refused
    bool KickOnProcess = false;  // ProcessMessages reports the user as gone
    // Set: ProcessMessages ends the session for this reason (the connection lost, ...).
    TEndReason EndOnProcess = TEndReason::None;
    // Set: SendVoice, GetPlayback or ProcessMessages throws an EOrvaneError with this text.
    const char* SendError = nullptr;
    const char* PlaybackError = nullptr;
    const char* ProcessError = nullptr;
    std::function<void(std::size_t sendCount)> AfterSend;
    std::function<void(TFakeClient&)> BeforePlayback;
    std::function<void(TFakeClient&)> BeforeDisconnect;

    // Filled by SendVoice with a marker first, so that unwritten samples show.
    std::vector<std::int16_t> EncoderInput;
    // What GetPlayback gives: no samples means nothing to play.
    std::vector<std::int16_t> Playback;
    TPlayerSet PlaybackTalking;
    int PlaybackCalls = 0;

  private:
    static std::string Argument(const std::string& text) { return "(" + text + ")"; }

    // A server's answer to Connect: "Fake Server" with the rooms Lobby (1) and Back (2), the
    // user "me" (1) in the lobby and a player 2 in Back whose name is not UTF-8.
    void Welcome() {
        ReportStatus(ssConnecting, "Connecting to fake");
        if (FailConnect) {
            ReportError(-2, "Wrong Password");
            ReportStatus(ssDisconnected, "Error Connecting");
            return;
        }
        UseStandardFormat();
        ServerName = "Fake Server";
        OwnPlayerId = 1;
        OwnRoomId = 1;
        DoAddRoom(1, "Lobby");
        DoAddRoom(2, "Back");
        DoAddPlayer(1, 1, "me");
        DoAddPlayer(2, 2, std::string("b\xe9\xff", 3));
        ReportStatus(ssConnected, "Connected to fake");
        Connected = true;
    }

    TTrace& trace_;
    bool callBeginDestroy_;
};

}  // namespace orvane::testing
