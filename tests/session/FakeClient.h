#pragma once

#include <string>
#include <vector>

#include "session/Client.h"

namespace orvane::testing {

// What a session did, in order. Lives outside the session so that it can still be read after
// the session has freed itself.
struct TTrace {
    std::vector<std::string> Calls;
    int Destroyed = 0;

    void Add(std::string call) { Calls.push_back(std::move(call)); }
};

// A session that records every call of its virtual operations into a trace and lets tests
// drive the notification and bookkeeping paths of TClient directly. Create it with new: like
// every session it frees itself when it ends.
class FakeClient : public TClient {
  public:
    // callBeginDestroy = false leaves the start of destruction to the base destructor.
    explicit FakeClient(TTrace& trace, bool callBeginDestroy = true)
        : trace_(trace), callBeginDestroy_(callBeginDestroy) {}

    ~FakeClient() override {
        if (callBeginDestroy_) BeginDestroy();
        trace_.Add("~FakeClient");
        ++trace_.Destroyed;
    }

    // The audio format and hang time both real session kinds use.
    void UseStandardFormat() {
        SampleRate = 8000;
        BitsPerSample = 16;
        FrameBytes = 3840;
        HangFrames = 4;
    }

    // Binds all nine events to write into the trace.
    void TraceEvents() {
        OnPlayer = [&t = trace_](int action, PlayerId p, RoomId r, const std::string& name) {
            t.Add("OnPlayer(" + std::to_string(action) + "," + std::to_string(p) + "," +
                  std::to_string(r) + "," + name + ")");
        };
        OnAdmin = [&t = trace_](TClient&) { t.Add("OnAdmin"); };
        OnError = [&t = trace_](int code, const std::string& text) {
            t.Add("OnError(" + std::to_string(code) + "," + text + ")");
        };
        OnStatus = [&t = trace_](int state, const std::string& text) {
            t.Add("OnStatus(" + std::to_string(state) + "," + text + ")");
        };
        OnRoom = [&t = trace_](int action, RoomId r, const std::string& name) {
            t.Add("OnRoom(" + std::to_string(action) + "," + std::to_string(r) + "," + name + ")");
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
        TClient::DoDisconnect();  // may free the session: nothing after this
    }
    bool SendVoice(const std::int16_t* samples, int byteCount, bool muted, bool keyDown) override {
        if (SendError) throw Exception(SendError);
        EncoderInput.assign(static_cast<std::size_t>(FrameBytes / 2), 0x5555);
        return PrepareVoiceFrame(samples, byteCount, muted, keyDown, EncoderInput.data());
    }
    void GetPlayback(const std::int16_t*& buffer, int& byteCount, TPlayerSet& talking) override {
        trace_.Add("GetPlayback");
        if (PlaybackError) throw Exception(PlaybackError);
        buffer = Playback.empty() ? nullptr : Playback.data();
        byteCount = static_cast<int>(Playback.size() * 2);
        talking = PlaybackTalking;
    }
    void ChangeRoom(RoomId r) override { trace_.Add("ChangeRoom(" + std::to_string(r) + ")"); }
    void Connect() override { trace_.Add("Connect"); }
    void Disconnect() override {
        trace_.Add("Disconnect");
        DoDisconnect();
    }
    void ProcessMessages() override { trace_.Add("ProcessMessages"); }
    void CreateRoom(const std::string& name) override { trace_.Add("CreateRoom(" + name + ")"); }
    void DeleteRoom(RoomId r) override { trace_.Add("DeleteRoom(" + std::to_string(r) + ")"); }
    void KickPlayer(PlayerId p) override { trace_.Add("KickPlayer(" + std::to_string(p) + ")"); }
    void ChangePassword(const std::string&) override { trace_.Add("ChangePassword"); }
    void ChangeAdminPassword(const std::string&) override { trace_.Add("ChangeAdminPassword"); }
    void AdminLogin(const std::string&) override { trace_.Add("AdminLogin"); }
    void RequestPlayerStats(PlayerId p) override {
        trace_.Add("RequestPlayerStats(" + std::to_string(p) + ")");
    }
    void SaveServerRooms() override { trace_.Add("SaveServerRooms"); }

    // Filled by SendVoice with a marker first, so that unwritten samples show.
    std::vector<std::int16_t> EncoderInput;
    // What GetPlayback gives: no samples means nothing to play.
    std::vector<std::int16_t> Playback;
    TPlayerSet PlaybackTalking;
    // Set: SendVoice or GetPlayback throws an Exception with this text.
    const char* SendError = nullptr;
    const char* PlaybackError = nullptr;

  private:
    TTrace& trace_;
    bool callBeginDestroy_;
};

}  // namespace orvane::testing
