#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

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

// Cleans each captured frame before the session measures and sends it (noise suppression).
// It sees every captured frame in order, sent or not, so that it can follow the background.
class TCaptureFilter {
  public:
    virtual ~TCaptureFilter() = default;
    virtual void Process(std::int16_t* samples, int count) = 0;
    // Forget what was learnt about the input: a new session or a new device.
    virtual void Reset() = 0;
};

// What one frame of the loop did.
struct TVoiceFrame {
    bool Sent = false;   // the gate let the captured frame through
    TPlayerSet Talking;  // players heard in the played frame, the user too if Sent
    const std::int16_t* Played = nullptr;  // the session's buffer, valid until its next call
    int PlayedBytes = 0;                   // 0 when nothing was played
};

// The audio loop of a session: every captured frame goes to SendVoice, then the mixed voices
// of the others come from GetPlayback and go to the playback sink. Two ways to drive it:
//  - a capture device calls FrameArrived with each completed buffer, and while it captures
//    nothing a timer of IdleTimerMs calls FrameArrived with no data, so others are still heard;
//  - a timer of FramePeriod (see TTickSchedule) calls Tick, which pulls the next frame from the
//    capture source, or handles an empty frame when there is no source.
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
    // nullptr: frames go to the session as captured. Not owned; reset by SetSession.
    void SetCaptureFilter(TCaptureFilter* filter);
    TCaptureFilter* CaptureFilter() const { return filter_; }

    // Read at every frame.
    bool MicMuted = false;
    bool SpeakerMuted = false;
    std::function<bool()> TalkKeyDown;  // unbound: the key is up

    // Errors of SendVoice, GetPlayback and the sink. Bound: each is reported and the frame
    // carries on without the failed step. Unbound: it propagates to the caller.
    std::function<void(const std::exception&)> OnException;

    // One captured buffer of byteCount bytes; samples may be nullptr with byteCount 0 when
    // nothing was captured, which sends nothing and leaves the level meter alone. Without a
    // session it does nothing.
    TVoiceFrame FrameArrived(const std::int16_t* samples, int byteCount);

    // One frame from the capture source (or none), then FrameArrived.
    TVoiceFrame Tick();

  private:
    void Report(const std::exception& e);

    TClient* session_ = nullptr;
    TCaptureSource* capture_ = nullptr;
    TPlaybackSink* playback_ = nullptr;
    TCaptureFilter* filter_ = nullptr;
    std::vector<std::int16_t> frame_;
    std::vector<std::int16_t> filtered_;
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
