#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/CapturePipeline.h"
#include "audio/EchoReference.h"
#include "audio/OutputMixer.h"
#include "audio/Playout.h"
#include "audio/SoundTexts.h"
#include "audio/device/ACMIn.h"
#include "audio/device/ACMOut.h"
#include "audio/device/DxOut.h"
#include "audio/device/OutputStream.h"
#include "audio/device/SoundBackend.h"
#include "audio/device/SoundThread.h"
#include "session/Client.h"
#include "session/VoiceLoop.h"

namespace orvane {

// What a session's sound goes through.
struct TRouteRequest {
    // Capture from a device; false when the owner feeds the loop itself (a file).
    bool Capture = true;
    // Play on a device; false when the owner plays the loop's output itself (a file).
    bool Playback = true;
    // The looping ring instead of the queue of blocks.
    bool Ring = false;
    // The low-delay playout, where the session hands its received voices over; otherwise (the
    // loopback) the ring or the queue as asked.
    bool LowDelay = false;
};

// How the session's voices are played.
enum class TPlaybackKind { None, Queue, Ring, LowDelay };

// The sound of one front end: the capture device, the one output stage (the output mixer pulled
// by the playback device, whose sources are the session's voices - a queue of blocks, a looping
// ring, or the low-delay playout - and whatever else is to be heard), the echo reference fed
// with what is played, the devices the user chose and the fall-back to the default device when
// one goes away. It lives as long as its owner and carries one session's sound at a time (Start
// to Stop); Restart applies another request or device choice to that session at once.
//
// The queue and the ring are fed by the loop, frame by frame, with each captured frame. While an
// open microphone delivers nothing, they are fed on the output's own clock instead: a frame is
// due when the output has played a frame and a half since the last one was fed, and then every
// frame (OnFrameDue).
//
// All calls come from the owner's thread. The devices' service threads call the notifier given
// at construction; the owner then calls Pump on its own thread, which raises OnCaptured,
// OnDeviceFallback, OnDeviceError and OnDeviceNames. A device is never opened again from inside
// its own report: losses are handled at the end of Pump.
//
// A route made `background` leaves every call into the sound system (listing, opening, closing,
// replacing a lost device), any of which may wait on a sound server, to a TSoundThread, so the
// owner's thread never waits: Start, Stop, Pump and ListDevices return at once. While such a
// call runs the devices are the thread's (Capturing and PlaybackOpen are false, the loop's output
// is dropped); the thread's outcome reaches the owner through the notifier and the next Pump,
// which then wires the loop, raises the reports and rethrows a failed Start's error. Otherwise
// the calls run on the owner's thread as they come.
class TSoundRoute {
  public:
    // A device that goes away is replaced by the default one at most this often within the
    // window; after that the loss is reported.
    static constexpr int MaxFallbacks = 3;
    static constexpr std::chrono::seconds FallbackWindow{10};
    // Seconds the capture device hands over at a time on the low-delay route, so a frame is sent
    // within that long of its last sample.
    static constexpr double LowDelayCapturePeriod = 0.02;
    // Seconds the output device hands over at a time on the low-delay route. 40 ms: short
    // against the 240 ms frames, and few wake-ups of the sound thread, each of which costs about
    // as much as decoding four frames (a period left to the back end can be a few
    // milliseconds). A frame waits up to one period for the render that takes it and the device
    // holds two, so a longer period is heard later: in a room of 32 talkers, 40 ms against 30 ms
    // took a tenth less of the client's CPU and 12 ms more mouth to ear.
    static constexpr double LowDelayPlaybackPeriod = 0.04;

    explicit TSoundRoute(TNotifier notifier, TSoundBackend& backend = DefaultSoundBackend(),
                         bool background = false);
    // Waits for the sound thread's calls: an owner whose thread may be stuck checks Settle first.
    ~TSoundRoute();
    TSoundRoute(const TSoundRoute&) = delete;
    TSoundRoute& operator=(const TSoundRoute&) = delete;

    // --- device choice ---
    // One entry of a device list offered to the user.
    struct TDeviceEntry {
        std::string Label;  // what the list shows (the device's description)
        std::string Name;   // what is chosen and stored ("" the default)
        bool operator==(const TDeviceEntry&) const = default;
    };
    struct TDeviceNames {
        std::vector<TDeviceEntry> Inputs, Outputs;
    };
    // The devices the user can choose from, by description and stable name (the system's
    // default is not listed; no sound system lists nothing). Asks the sound system once for both,
    // on the calling thread.
    TDeviceNames DeviceNames();
    // The same for the owner: OnDeviceNames gets the lists, at once or (background) from a
    // later Pump. A request while one is under way is answered by that one.
    void ListDevices();
    std::function<void(const TDeviceNames& names)> OnDeviceNames;
    // The devices opened from the next Start on; "" is the system's default.
    void ChooseDevices(const std::string& input, const std::string& output);
    const std::string& ChosenInput() const { return input_; }
    const std::string& ChosenOutput() const { return output_; }

    // What a list offers: "Default" first, then the listed devices. The system's device called
    // "default" is what "Default" already opens and is left out unless chosen. A chosen device
    // that is not there stays chosen (it is used when it returns), marked " (not present)" once
    // the sound system has been asked (`listed`).
    static std::vector<TDeviceEntry> OfferedDevices(const std::vector<TDeviceEntry>& devices,
                                                    const std::string& chosen, bool listed);

    // --- one session's sound ---
    // Opens what `request` asks for, in the session's PCM format: capture first, then playback.
    // On the low-delay route the session's received voices go to the playout and the loop plays
    // nothing; otherwise the loop's output goes to the queue or the ring. A chosen device that is
    // not there is replaced by the default (OnDeviceFallback says so). Raises when a device
    // cannot be opened (background: the Pump after the sound thread's answer raises); what
    // opened before stays open, the later steps are skipped. Ends the previous session's sound
    // first.
    void Start(TClient& session, TVoiceLoop& loop, const TRouteRequest& request);
    // While a session's sound runs: opens its devices anew with `request` and the devices chosen
    // now, for the same session and loop (another microphone or speaker, the low-delay route
    // switched). Raises as Start does. Nothing while none runs.
    void Restart(const TRouteRequest& request);
    // Whether a session's sound runs (Start to Stop), and with what it was asked for.
    bool Running() const { return running_.Session != nullptr; }
    const TRouteRequest& Request() const { return running_.Request; }
    // Closes the devices, takes the voices back from the session and the output from the loop.
    // Safe at any time; must run before the session or the loop goes. With KeepOutputOpen
    // bound, the playback device stays open (playing the mixer's other sources) until a later
    // Pump finds KeepOutputOpen false, or MaxLinger has passed: a sound asked for right after
    // the session's end (the connection was lost) is still heard, through the same stream.
    void Stop();
    // Owner's thread: whether the mixer's own sources still have something to play.
    std::function<bool()> KeepOutputOpen;
    static constexpr std::chrono::seconds MaxLinger{3};
    // Whether the output is open after Stop for those sources.
    bool Lingering() const { return lingering_; }

    // Owner's thread: delivers what the devices completed, then replaces lost devices. An
    // exception from OnCaptured leaves here after the outputs have been pumped.
    void Pump();

    bool Capturing() const { return !Busy() && in_.Active(); }
    // Whether a playback device takes the voices (a lost one counts until Pump replaced it or
    // gave it up).
    bool PlaybackOpen() const;
    TPlaybackKind Playback() const { return kind_; }
    // The low-delay playout while that route plays; null otherwise.
    TLowDelayPlayout* Playout() { return playout_.get(); }
    const TLowDelayPlayout* Playout() const { return playout_.get(); }
    // Mutes the output mixer: nothing at all is heard (the loop also plays no frame while muted).
    void SetSpeakerMuted(bool muted) { mixer_.SetMuted(muted); }
    // The output stage: its sources are summed into what the speaker plays; a short sound of the
    // program's own joins it as a source of its own.
    TOutputMixer& Mixer() { return mixer_; }
    // What the speaker played, with when it was heard, for the capture side.
    TEchoReference& EchoReference() { return reference_; }

    // Background: whether the sound thread holds the devices (a call into the sound system runs
    // or waits to run).
    bool Busy() const;
    // Waits up to `limit` until the sound thread has run what it was given; false while a call
    // still runs (one stuck on a stopped sound server never returns).
    bool Settle(std::chrono::milliseconds limit);

    // The parts, for diagnostics and tests (a background route's only while it is not Busy).
    TACMIn& Capture() { return in_; }
    TACMOut& Queue() { return queue_; }
    TDxOut* Ring() { return ring_.get(); }
    TOutputStream* Output() { return speaker_.get(); }

    // What the microphone picks up goes through this pipeline where its periods arrive; the
    // owner sets its controls, and runs frames from elsewhere (a sound file) through it too.
    TCapturePipeline& Pipeline() { return pipeline_; }
    const TCapturePipeline& Pipeline() const { return pipeline_; }

    // One captured frame, processed, on the owner's thread; the data lives only during the call.
    std::function<void(const TCapturedFrame& frame)> OnCaptured;
    // A device went away (or was not there at Start) and the default one took over: the text
    // says which.
    std::function<void(const std::string& text)> OnDeviceFallback;
    // A device went away while in use and could not be replaced; the text is for the user.
    std::function<void(const std::string& text)> OnDeviceError;
    // From Pump: a frame is due on the output's own clock (the microphone is open but delivered
    // nothing): the owner runs its loop without captured data, as its idle timer does. Unbound,
    // the route runs the loop itself.
    std::function<void()> OnFrameDue;

  private:
    // The loop's output on the queue or the ring.
    class TLoopOutput : public TPlaybackSink {
      public:
        explicit TLoopOutput(TSoundRoute& route) : route_(route) {}
        void Play(const std::int16_t* samples, int byteCount, int frameBytes) override;

      private:
        TSoundRoute& route_;
    };

    // What one session's devices are opened with; the devices' side keeps a copy.
    struct TSetup {
        int FrameBytes = 0;
        int Rate = 0;
        std::string Input, Output;
        bool Capture = false;
        TPlaybackKind Kind = TPlaybackKind::None;
        TLowDelayPlayout* Playout = nullptr;  // the low-delay route's
    };
    // What the sound thread reports to the owner.
    struct TOutcome {
        enum class TKind { Fallback, Error, Opened, Failed, Listed } Kind;
        std::uint64_t Start = 0;  // the Start it belongs to (not for Listed)
        std::string Text = {};
        std::exception_ptr Failure = {};
        TDeviceNames Names = {};
    };

    // Runs a call into the sound system: here, or (background) on the sound thread. A job of a
    // background route reports through Report; its exception becomes a Failed outcome.
    void RunDevices(std::uint64_t start, std::function<void()> job);
    void Report(TOutcome outcome);
    // Owner: raises what the sound thread reported; false while it still holds the devices.
    bool TakeOutcomes(std::exception_ptr& failure);
    // Owner: the loop plays through what a Start opened; a Start that failed gives the voices
    // back to the session.
    void Wire();
    void StartFailed();
    // The devices' side: open, close and replace on the calling thread.
    void OpenDevices(const TSetup& setup, std::uint64_t start);
    void CloseDevices();
    void ReplaceCapture(bool replace, const std::string& lost, std::uint64_t start);
    void ReplacePlayback(bool replace, TPlaybackKind kind, const std::string& lost,
                         std::uint64_t start);
    void OpenCapture(std::uint64_t start);
    // The session's voices join the mixer, then the output device opens.
    void OpenVoices();
    void OpenOutput(const std::string& device);
    // Owner: feeds the queue or the ring on the output's clock when the microphone is silent.
    void PlayDue();
    void ArmDue(std::uint64_t after);
    // Runs open(chosen); a chosen device that fails is replaced by the default.
    void OpenChosen(TSoundText what, const std::string& chosen, std::uint64_t start,
                    const std::function<void(const std::string&)>& open);
    // The devices' side: a Stop came after `start` (its opens are skipped).
    bool Stale(std::uint64_t start) const;
    void HandleLosses();
    bool TakeFallback();
    void Fallback(const std::string& text, std::uint64_t start);
    void Error(const std::string& text, std::uint64_t start);

    TSoundBackend& backend_;
    TNotifier notifier_;
    std::string input_, output_;
    std::deque<std::chrono::steady_clock::time_point> fallbacks_;

    // The owner's side.
    TPlaybackKind kind_ = TPlaybackKind::None;
    TClient* session_ = nullptr;  // holds the playout as its voice feed
    TVoiceLoop* loop_ = nullptr;  // plays through output_
    TLoopOutput loopOutput_{*this};
    struct {
        TClient* Session = nullptr;
        TVoiceLoop* Loop = nullptr;
        TRouteRequest Request = {};
    } running_;
    std::uint64_t nextDue_ = UINT64_MAX;  // the mixer's clock at which a frame is due
    int frameSamples_ = 0;
    std::vector<std::int16_t> captured_;
    std::uint64_t start_ = 0;  // numbers the Starts; a Stop moves on, so older outcomes are dropped
    TSetup wanted_;            // what the running Start is to wire once its devices are open
    TVoiceLoop* wantedLoop_ = nullptr;
    bool devicesOpen_ = false;  // something may be open since the last Stop
    bool lingering_ = false;    // the speaker alone is open after Stop
    std::chrono::steady_clock::time_point lingerEnd_{};
    void CloseAllButSpeaker();
    void EndLinger();
    bool listing_ = false;
    // The low-delay route's, fed by the session and pulled by the output; the devices' side
    // takes it out of the mixer before the playout goes.
    std::unique_ptr<TLowDelayPlayout> playout_;
    // Both sides: the output thread renders it, the owner mutes it and adds sources.
    TEchoReference reference_;
    TOutputMixer mixer_;
    // Before the devices: the capture callback runs it until the device closes; it reads
    // reference_.
    TCapturePipeline pipeline_;

    // The devices' side: touched by the sound thread while Busy, by the owner otherwise.
    TSetup setup_;
    TACMIn in_;
    TACMOut queue_;
    std::unique_ptr<TDxOut> ring_;
    TOutputSource* voices_ = nullptr;  // in the mixer
    TPlaybackSink* sink_ = nullptr;    // where the loop's frames go (the queue or the ring)
    std::unique_ptr<TOutputStream> speaker_;

    // Losses seen during Pump, handled at its end.
    std::string captureLost_, playbackLost_;
    bool captureGone_ = false, playbackGone_ = false;

    // Background: jobs posted (owner) and finished with their outcomes (sound thread).
    std::uint64_t posted_ = 0;
    std::atomic<std::uint64_t> current_{0};  // start_ for the sound thread: stale opens are skipped
    mutable std::mutex outcomeLock_;
    std::uint64_t finished_ = 0;      // under outcomeLock_
    std::vector<TOutcome> outcomes_;  // under outcomeLock_
    std::atomic<bool> closing_{false};
    // Last: it goes first, while what its jobs use is still there.
    std::unique_ptr<TSoundThread> thread_;
};

}  // namespace orvane
