#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "session/CapturedFrame.h"
#include "session/Types.h"

namespace orvane {

class TClient;

// Where a timer-driven loop takes its microphone frames from (a WAV file, a test fake).
class TCaptureSource {
  public:
    virtual ~TCaptureSource() = default;
    // Fills count samples of the next frame. Returns false when nothing was captured this time;
    // then nothing is sent.
    virtual bool ReadFrame(std::int16_t* samples, std::size_t count) = 0;
};

// Where the loop puts what is to be played (a wave-out queue, a ring buffer, a recording).
class TPlaybackSink {
  public:
    virtual ~TPlaybackSink() = default;
    // Called once for every frame the loop handles. samples holds byteCount bytes of 16-bit PCM;
    // it is nullptr with byteCount 0 when nothing is to be played (nobody talked, or the speaker
    // is muted). frameBytes is the session's frame size. A queue that only takes sound ignores
    // the empty calls; a ring fills silence on them, so playback keeps its timing.
    virtual void Play(const std::int16_t* samples, int byteCount, int frameBytes) = 0;
};

// What the loop runs a captured frame through when it comes from a source with no device (a
// sound file): the capture pipeline, which a device runs itself where its periods arrive.
class TCaptureProcessor {
  public:
    virtual ~TCaptureProcessor() = default;
    // One frame of count samples; the result is valid until the next call.
    virtual TCapturedFrame ProcessFrame(const std::int16_t* samples, int count) = 0;
    // A new session: the gate's hang time and the normalization's history start again.
    virtual void Restart() = 0;
};

// What one frame of the loop did.
struct TVoiceFrame {
    bool Captured = false;    // a frame was captured (the meter shows its level)
    std::uint16_t Level = 0;  // its level
    bool Sent = false;        // the gate let the captured frame through
    TPlayerSet Talking;       // players heard in the played frame, the user too if Sent
    const std::int16_t* Played = nullptr;  // the session's buffer, valid until its next call
    int PlayedBytes = 0;                   // 0 when nothing was played
};

// The audio loop of a session: every captured frame, as the capture pipeline left it, goes to
// SendVoice, then the mixed voices of the others come from GetPlayback and go to the playback
// sink. Two ways to drive it:
//  - a capture device, which runs the pipeline itself, calls FrameArrived with each processed
//    frame, and while it captures nothing a timer of IdleTimerMs calls FrameArrived with no
//    frame, so others are still heard;
//  - a timer of FramePeriod (see TTickSchedule) calls Tick, which pulls the next frame from the
//    capture source and runs it through the processor, or handles an empty frame when there is
//    no source.
// The loop never owns the session: its owner clears it with SetSession(nullptr) when the
// session ends (OnStatus with state 5) or before freeing it. Everything runs on the owner's
// thread.
class TVoiceLoop {
  public:
    static constexpr std::chrono::milliseconds FramePeriod{240};
    static constexpr std::chrono::milliseconds IdleTimerPeriod{250};

    void SetSession(TClient* session);
    TClient* Session() const { return session_; }
    void SetCapture(TCaptureSource* source) { capture_ = source; }
    void SetPlayback(TPlaybackSink* sink) { playback_ = sink; }
    TPlaybackSink* Playback() const { return playback_; }
    // Runs the frames of the capture source and those handed to FrameArrived as plain samples;
    // without one such a frame is not sent. Not owned; restarted by SetSession.
    void SetCaptureProcessor(TCaptureProcessor* processor) { processor_ = processor; }
    TCaptureProcessor* CaptureProcessor() const { return processor_; }

    // Read at every frame.
    bool SpeakerMuted = false;

    // Errors of SendVoice, GetPlayback and the sink. Bound: each is reported and the frame
    // carries on without the failed step. Unbound: it propagates to the caller.
    std::function<void(const std::exception&)> OnException;

    // One processed frame; nullptr when nothing was captured, which sends nothing and leaves the
    // level meter alone. Without a session it does nothing.
    TVoiceFrame FrameArrived(const TCapturedFrame* frame);
    // One captured buffer of byteCount bytes, through the processor first; samples may be
    // nullptr with byteCount 0 when nothing was captured.
    TVoiceFrame FrameArrived(const std::int16_t* samples, int byteCount);

    // One frame from the capture source (or none), then FrameArrived.
    TVoiceFrame Tick();

  private:
    void Report(const std::exception& e);

    TClient* session_ = nullptr;
    TCaptureSource* capture_ = nullptr;
    TPlaybackSink* playback_ = nullptr;
    TCaptureProcessor* processor_ = nullptr;
    std::vector<std::int16_t> frame_;
};

// When a timer-driven loop ticks. A session call may block (a full socket buffer, a slow
// disk) and leave the loop behind: missed ticks are made up one after the other, but never
// more than MaxCatchUpTicks periods of them (what a capture device could have buffered); past
// that the schedule restarts from now instead of playing a backlog back to back.
class TTickSchedule {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int MaxCatchUpTicks = 4;

    explicit TTickSchedule(Clock::duration period, Clock::time_point start = Clock::now())
        : period_(period), next_(start) {}

    Clock::time_point Next() const { return next_; }

    // True when a tick is due at now; the schedule then moves on to the following tick.
    bool TakeDue(Clock::time_point now);

  private:
    Clock::duration period_;
    Clock::time_point next_;
};

}  // namespace orvane
