#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "audio/CapturePipeline.h"
#include "audio/device/SoundRoute.h"
#include "cli/Command.h"
#include "cli/EventQueue.h"
#include "cli/Options.h"
#include "cli/Wav.h"
#include "session/Client.h"
#include "session/Reconnect.h"
#include "session/VoiceLoop.h"

namespace orvane::cli {

// Exit statuses of orvane-cli.
enum class TExitStatus : int {
    Left = 0,           // we left (quit, a signal, --ticks)
    ConnectFailed = 1,  // the connection attempt failed
    BadArguments = 2,
    EndedByServer = 3,  // kicked, or the connection was lost
};

// Owns and drives one session from one thread: binds the session's events and prints each as a JSON
// line, turns command lines into session requests, and runs the session's voice loop: on a
// timer with the microphone file as its capture source and the recording as its sink, or, with
// --audio, on the frames of the capture device, playing on a playback device. Everything that
// arrives from other threads (sound devices included) comes in through the event queue.
class TCliDriver {
  public:
    TCliDriver(const TCliOptions& options, std::ostream& out, std::shared_ptr<TEventQueue> queue);
    ~TCliDriver();
    TCliDriver(const TCliDriver&) = delete;
    TCliDriver& operator=(const TCliDriver&) = delete;

    // Opens --mic and --record. Throws EWavFile.
    void OpenFiles();

    // Connects the session and runs until it has ended; the session is freed before this
    // returns.
    TExitStatus Run(std::unique_ptr<TClient> session);

    // Makes a fresh session for --reconnect (the same server, name and password); without it
    // the driver does not reconnect.
    std::function<std::unique_ptr<TClient>()> MakeSession;

    // What the microphone's sound (or the --mic file's) goes through before it is sent.
    TCapturePipeline& Pipeline() { return route_.Pipeline(); }

  private:
    void Bind(TClient& session);
    void Emit(const nlohmann::json& line);
    void EmitException(const std::exception& e);
    void EmitSnapshot();
    void StartAudio();
    void StartDevices();
    void StopDevices();
    bool DeviceRhythm() const { return route_.Capturing(); }
    void EmitFrame(const TVoiceFrame& frame, double startMs);
    void Handle(const TLoopEvent& event);
    void Execute(const TCommand& command);
    void Tick();
    void Leave();
    // Connects a fresh session; false (and the session gone) when that failed.
    bool Connect(std::unique_ptr<TClient> session);
    void RunSession();
    // After an end by itself (see TReconnectPolicy): true once connected again.
    bool Reconnect();

    TCliOptions options_;
    std::ostream& out_;
    std::shared_ptr<TEventQueue> queue_;
    std::unique_ptr<TWavCapture> mic_;
    std::unique_ptr<TWavRecording> record_;
    TVoiceLoop loop_;
    // Sound devices (--audio), opened when the session's audio starts.
    TSoundRoute route_;

    std::unique_ptr<TClient> session_;
    // The session once it has reported its end (OnEnded); freed when the call into it that
    // ended it has returned.
    std::unique_ptr<TClient> ended_;
    bool leaving_ = false;
    int lastError_ = 0;  // the last OnError code, for the reconnect's decision
    TReconnectPolicy reconnect_;
    std::uint16_t level_ = 0;
    std::int64_t ticks_ = 0;
};

}  // namespace orvane::cli
