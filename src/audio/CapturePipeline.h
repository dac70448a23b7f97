#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/CaptureStage.h"
#include "audio/SoundClock.h"
#include "session/CapturedFrame.h"
#include "session/VoiceGate.h"
#include "session/VoiceLoop.h"

namespace orvane {

class TEchoReference;
struct TVoiceSettings;

// Receives each voice frame the pipeline completes, on the thread that processes.
class TCapturedFrameSink {
  public:
    virtual ~TCapturedFrameSink() = default;
    virtual void FrameDone(const TCapturedFrame& frame) noexcept = 0;
};

// Everything done to the microphone's sound before the session codes it, in this order: the
// echo canceller (with what the speaker played at the moments each block was recorded), the
// noise suppressor, then per voice frame of 1920 samples the gain (volume, boost,
// normalization) and the gate (voice activation with its hang time, push-to-talk, mute), which
// report the frame's level and whether it is sent.
//
// Process runs where the capture periods arrive, with the time they were recorded: in the
// capture device's callback. It never blocks, locks or allocates. Frames start with the first
// sample after Reset, so a frame completes with the period that brings its last sample.
//
// The controls are set on the owner's thread at any time and apply from the next frame (the
// switches of the canceller and the suppressor from the next block).
class TCapturePipeline final : public TCaptureProcessor {
  public:
    static constexpr int FrameSamples = 1920;
    static constexpr int BlockSamples = TCaptureStage::BlockSamples;
    static constexpr int Rate = 8000;
    // The reference is read this much after a block's recording time: the canceller's filter
    // only models echo that comes after its reference, so a reference stamped up to this much
    // late (the devices' stamps are estimates) still comes first. Sound heard after the block
    // was recorded cannot be in it; the filter learns that part as nothing.
    static constexpr std::chrono::milliseconds ReferenceLead{40};
    // The stamps of a sound server jitter by a few milliseconds while the samples come back to
    // back: each block's time follows on from the last one's, and only moves, by whole
    // samples, once the mean of the stamps' differences (over the last TimeSmoothing blocks or
    // so) is TimeStep off, which follows the drift between the device's clock and ours; a
    // stamp further off than TimeSlack (a gap, a new stream) is taken as it is. A loaded
    // machine's stamps jitter by tens of milliseconds. An echo path
    // that moved with every period could not be learnt.
    static constexpr std::chrono::milliseconds TimeSlack{100};
    static constexpr int TimeSmoothing = 1024;
    static constexpr std::chrono::microseconds TimeStep{1000};
    static constexpr int BlockMicroseconds = BlockSamples * 1'000'000 / Rate;

    // The stages default to the real echo canceller and noise suppressor.
    TCapturePipeline();
    TCapturePipeline(std::unique_ptr<TCaptureStage> canceller,
                     std::unique_ptr<TCaptureStage> suppressor);
    ~TCapturePipeline() override;
    TCapturePipeline(const TCapturePipeline&) = delete;
    TCapturePipeline& operator=(const TCapturePipeline&) = delete;

    // --- Controls (owner's thread) ---
    // Where the speaker's sound is read from; nullptr: nothing is cancelled. Set while nothing
    // is processed.
    void SetEchoReference(TEchoReference* reference) { reference_ = reference; }
    void SetEchoCancel(bool on) { echoCancel_.store(on); }
    bool EchoCancel() const { return echoCancel_.load(); }
    void SetDenoise(bool on) { denoise_.store(on); }
    bool Denoise() const { return denoise_.load(); }
    // 0 <= x <= 2: the gain 10^(x - 1); anything else leaves it.
    void SetInputVolume(double x);
    double InputGain() const { return inputGain_.load(); }
    // |v|, at most 32767.
    void SetActivationLevel(std::int32_t v);
    std::int32_t ActivationLevel() const { return activation_.load(); }
    // Switching mode ends a running hang time at once.
    void SetPushToTalk(bool on);
    bool PushToTalk() const { return pushToTalk_.load(); }
    void SetNormalize(bool on) { normalize_.store(on); }
    bool Normalize() const { return normalize_.load(); }
    void SetBoost(bool on) { boost_.store(on); }
    bool Boost() const { return boost_.load(); }
    void SetMuted(bool on) { muted_.store(on); }
    bool Muted() const { return muted_.load(); }
    void SetKeyDown(bool down) { keyDown_.store(down); }
    // Volume, normalization, boost, threshold and push-to-talk from the front end's settings.
    void Apply(const TVoiceSettings& settings);

    // A new session: the hang time and the level history start again, from the next frame.
    void Restart() override { restart_.fetch_add(1); }
    // While nothing is processed (before a device opens): a new stream; the stages forget what
    // they learnt, the frame starts afresh, the reference forgets what was played.
    void Reset();

    // --- Processing (one thread at a time) ---
    // `count` samples recorded from `time` on; each frame they complete goes to `sink`.
    void Process(const std::int16_t* samples, std::size_t count, TSoundClock::time_point time,
                 TCapturedFrameSink& sink) noexcept;
    // One whole frame from a source with no device (a sound file): processed at once, as if
    // recorded now. Returns the frame, valid until the next call.
    TCapturedFrame ProcessFrame(const std::int16_t* samples, int count) override;

    // The gate's state (for tests; owned by the processing side).
    const TVoiceGate& Gate() const { return gate_; }

  private:
    void EndBlock() noexcept;
    void EndFrame(TCapturedFrameSink& sink) noexcept;

    std::unique_ptr<TCaptureStage> canceller_;
    std::unique_ptr<TCaptureStage> suppressor_;
    TEchoReference* reference_ = nullptr;

    std::atomic<bool> echoCancel_{false};
    std::atomic<bool> denoise_{false};
    std::atomic<double> inputGain_{1.0};
    std::atomic<std::int32_t> activation_{0};
    std::atomic<bool> pushToTalk_{false};
    std::atomic<std::uint32_t> pushToTalkChanges_{0};
    std::atomic<bool> normalize_{false};
    std::atomic<bool> boost_{false};
    std::atomic<bool> muted_{false};
    std::atomic<bool> keyDown_{false};
    std::atomic<std::uint32_t> restart_{0};

    // The processing side's own.
    TVoiceGate gate_;
    std::uint32_t pushToTalkSeen_ = 0;
    std::uint32_t restartSeen_ = 0;
    bool cancelling_ = false;
    bool suppressing_ = false;
    std::array<std::int16_t, BlockSamples> block_{};
    std::array<std::int16_t, BlockSamples> referenceBlock_{};
    int blockFill_ = 0;
    TSoundClock::time_point blockTime_{};
    bool timed_ = false;  // blockTime_ follows on from a block already timed
    int timedBlocks_ = 0;
    double meanOffNs_ = 0;
    std::array<std::int16_t, FrameSamples> frame_{};
    std::array<std::int16_t, FrameSamples> scaled_{};
    int frameFill_ = 0;
    TCapturedFrame last_;
};

}  // namespace orvane
